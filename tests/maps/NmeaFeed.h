#pragma once

// A loopback NMEA 0183 feed for Qt Positioning's NMEA plugin
// ("nmea.source" = "socket://127.0.0.1:<port>"): the test decides what each
// connected reader is sent.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace qn::test {

// "$<body>*<checksum>\r\n"
inline QByteArray nmeaSentence(const QByteArray& body) {
    quint8 sum = 0;
    for (char c : body) sum ^= static_cast<quint8>(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

// A recommended-minimum fix at 48°07.038'N 11°31.000'E; `valid` false sends it void.
inline QByteArray rmc(int second, bool valid = true) {
    const QByteArray time = "1235" + QByteArray::number(second).rightJustified(2, '0');
    if (!valid) return nmeaSentence("GPRMC," + time + ",V,,,,,,,230394,,,N");
    return nmeaSentence("GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A");
}

class NmeaFeed {
public:
    NmeaFeed() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) clients << s;
        });
    }
    QByteArray source() const { return "socket://127.0.0.1:" + QByteArray::number(server.serverPort()); }
    void send(const QByteArray& bytes) {
        for (const auto& c : clients)
            if (c) c->write(bytes);
    }
    bool connected() const { return !clients.isEmpty(); }

    QTcpServer server;
    QList<QPointer<QTcpSocket>> clients;
};

}  // namespace qn::test
