#pragma once

// Local S3 services for the tests: the verifying server (tests/backup/s3_verify_server.py,
// botocore's signer) and the npm s3rver. Both listen on 127.0.0.1 on a port of their own
// choosing and live as long as the object.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "config/S3Config.h"
#include "support/TestEnv.h"

namespace qn::test {

inline constexpr auto kAccessKey = "AKIDEXAMPLE";
inline constexpr auto kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
inline constexpr auto kBucket = "qn-bucket";

// A child process that prints its port on standard output.
class PortedChild {
public:
    ~PortedChild() { stop(); }
    void start(const QString& program, const QStringList& arguments, const QRegularExpression& portLine) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000)) << program.toStdString();
        QByteArray seen;
        while (port_ == 0) {
            ASSERT_TRUE(process_.waitForReadyRead(30000))
                << "no port from " << program.toStdString() << ": " << seen.toStdString()
                << process_.readAllStandardError().toStdString();
            seen += process_.readAllStandardOutput();
            const auto match = portLine.match(QString::fromUtf8(seen));
            if (match.hasMatch()) port_ = match.captured(1).toUShort();
        }
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

class VerifyingS3Server {
public:
    // `failures`: keys answered with a status of their own ("key=500").
    explicit VerifyingS3Server(const QStringList& failures = {}) {
        QStringList arguments{sourcePath(QStringLiteral("tests/backup/s3_verify_server.py")),
                              QStringLiteral("--store"), dir_.filePath(QStringLiteral("objects")),
                              QStringLiteral("--log"), logPath(),
                              QStringLiteral("--bucket"), QString::fromLatin1(kBucket)};
        for (const QString& failure : failures) arguments << QStringLiteral("--fail") << failure;
        QDir().mkpath(dir_.filePath(QStringLiteral("objects")));
        child_.start(QStringLiteral("/usr/bin/python3"), arguments, QRegularExpression(QStringLiteral("PORT (\\d+)")));
    }
    quint16 port() const { return child_.port(); }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // Path style against this server with the right keys.
    S3Config config(const QString& prefix = {}) const {
        S3Config c;
        c.bucket = QString::fromLatin1(kBucket);
        c.region = QStringLiteral("us-east-1");
        c.accessKeyID = QString::fromLatin1(kAccessKey);
        c.secretAccessKey = QString::fromLatin1(kSecret);
        c.prefix = prefix;
        c.endpoint = endpoint();
        c.usePathStyle = true;
        c.useHTTPS = false;
        return c;
    }

    // The requests seen so far, oldest first.
    QList<QJsonObject> log() const {
        QList<QJsonObject> out;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
        }
        return out;
    }
    QJsonObject lastRequest() const {
        const auto all = log();
        return all.isEmpty() ? QJsonObject() : all.last();
    }
    // The stored bytes of an object, or nothing.
    std::optional<QByteArray> object(const QString& key) const {
        const QString name = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
        QFile file(QDir(dir_.filePath(QStringLiteral("objects"))).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll();
    }

private:
    QString logPath() const { return dir_.filePath(QStringLiteral("requests.jsonl")); }
    QTemporaryDir dir_;
    PortedChild child_;
};

}  // namespace qn::test
