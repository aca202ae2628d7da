#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "net/HttpClient.h"
#include "support/AwaitTask.h"
#include "support/Thrown.h"

namespace qn {
namespace {

// A server on this thread that answers every request with "ok" and keeps each
// connection open for the next request; counts the connections it accepted.
class KeepAliveServer {
public:
    KeepAliveServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    QByteArray& seen = pending_[socket];
                    seen += socket->readAll();
                    while (seen.contains("\r\n\r\n")) {
                        seen.remove(0, seen.indexOf("\r\n\r\n") + 4);
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
                    }
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server_.serverPort())); }
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
    static inline QHash<QTcpSocket*, QByteArray> pending_;
};

QByteArray get(const QUrl& url, std::function<bool(const QHostAddress&, int)> admit = {}) {
    HttpCall call;
    call.url = url;
    call.admitAddress = std::move(admit);
    return test::awaitTask([](HttpCall c) -> QCoro::Task<QByteArray> {
        auto transfer = co_await HttpTransfer::start(std::move(c), CancelToken());
        QByteArray all;
        for (QByteArray chunk; !(chunk = co_await transfer->read()).isEmpty();) all += chunk;
        co_return all;
    }(std::move(call)));
}

// Requests to one service from one thread share a connection, and the address rule of a
// call judges a connection that is reused as well as a new one.
TEST(HttpClient, ConnectionsAreReusedAndJudgedAgainOnReuse) {
    KeepAliveServer server;
    EXPECT_EQ(get(server.url()), "ok");
    EXPECT_EQ(get(server.url()), "ok");
    EXPECT_EQ(get(server.url(), [](const QHostAddress&, int) { return true; }), "ok");
    EXPECT_EQ(server.connections(), 1);

    QList<QHostAddress> judged;
    const auto refused = test::thrownBy<AddressNotAdmittedError>([&] {
        get(server.url(), [&](const QHostAddress& address, int) {
            judged << address;
            return false;
        });
    });
    EXPECT_EQ(refused.address(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(refused.port(), server.url().port());
    EXPECT_TRUE(refused.message().startsWith("Network error: the address 127.0.0.1")) << refused.what();
    EXPECT_FALSE(judged.isEmpty());
    EXPECT_EQ(server.connections(), 1) << "the refused request was to go on the connection it had";
}

// A cancel from another thread ends a transfer that waits for its head at once.
TEST(HttpClient, ACancelFromAnotherThreadEndsTheWait) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    CancelToken cancel;
    HttpCall call;
    call.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    auto task = HttpTransfer::start(std::move(call), cancel);
    ASSERT_TRUE(test::waitUntil([&] { return silent.hasPendingConnections(); }, 5000));
    std::unique_ptr<QThread> other(QThread::create([cancel]() mutable { cancel.cancel(); }));
    other->start();
    other->wait();
    EXPECT_THROW(test::awaitTask(std::move(task), 5000), CancelledError);
}

// Request headers that would break the request's framing (a line break smuggling in
// another header) or pass what one request head may carry are refused before anything is
// sent, with a text that says which.
TEST(HttpClient, RequestHeadersThatCannotBeSentAreRefusedBeforeSending) {
    KeepAliveServer server;
    const struct {
        QByteArray value;
        const char* text;
    } cases[] = {
        {"key\r\nX-Injected: 1", "Network error: a header of the request holds a line break"},
        {"key\nX-Injected: 1", "Network error: a header of the request holds a line break"},
        {QByteArray(600 * 1024, 'k'), "Network error: the request's headers are larger than 512 KiB"},
    };
    for (const auto& c : cases) {
        HttpCall call;
        call.url = server.url();
        call.headers.append({"Authorization", c.value});
        const auto refused = test::thrownBy<TransportError>([&] {
            test::awaitTask(HttpTransfer::start(std::move(call), CancelToken()));
        });
        EXPECT_EQ(refused.message(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(server.connections(), 0) << "nothing was to be sent";
    EXPECT_EQ(get(server.url()), "ok");
}

}  // namespace
}  // namespace qn
