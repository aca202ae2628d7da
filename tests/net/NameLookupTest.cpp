#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryFile>
#include <QThread>
#include <atomic>
#include <cstring>
#include <thread>

#include "net/HttpClient.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using test::HostileServer;

// An address of this machine's loopback network of its own for this process.
QByteArray loopbackAddress(int last) {
    return "127.53." + QByteArray::number(::getpid() % 250 + 1) + "." + QByteArray::number(last);
}

// A name server on `address` port 53 that takes every query and answers none; counts
// the queries.
class SilentNameServer {
public:
    explicit SilentNameServer(const QByteArray& address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        ::inet_pton(AF_INET, address.constData(), &where.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char query[512];
                if (::recv(fd_, query, sizeof query, 0) > 0) ++queries_;
            }
        });
    }
    ~SilentNameServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    int queries() const { return queries_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
};

// Runs `body` on a thread of its own whose mount namespace has `conf` as its
// /etc/resolv.conf, a namespace that threads it starts share (the library's lookups
// too); the rest of the process and the system keep theirs, and the namespace goes with
// its last thread. Returns why it could not (it needs root), or nothing.
QString withResolverConfiguration(const QByteArray& conf, const std::function<void()>& body) {
    QTemporaryFile file;
    if (!file.open() || file.write(conf) != conf.size() || !file.flush()) return QStringLiteral("no file");
    const QByteArray path = file.fileName().toLocal8Bit();
    QString why;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            why = QStringLiteral("no mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Nothing mounted here reaches the system's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            why = QStringLiteral("no private resolv.conf: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        body();
    }));
    thread->start();
    thread->wait();
    return why;
}

struct LookupCase {
    const char* name;
    int server;      // the last number of its name server's address: one of its own
    int deadlineMs;  // 0: none
    bool cancel;     // cancelled from another thread once the name server has the query
    const char* error;
};

// A cancel or a deadline ends a call while its host's name is being looked up, and the
// thread is free at once: the call ends before the name server's next try (the resolver
// waits 30 s for each of two), and the thread's next call to a literal address is
// answered.
TEST(NameLookup, ACallEndsWithoutWaitingForTheNameServer) {
    const LookupCase cases[] = {
        {"a deadline", 1, 1000, false, "Network error: the request timed out"},
        {"a cancel", 3, 0, true, nullptr},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A name server for this case alone: the lookup the case before left behind still
        // waits on its own, and its queries are not this case's.
        SilentNameServer nameServer(loopbackAddress(c.server));
        if (!nameServer.bound()) GTEST_SKIP() << "no name server on port 53 (needs root)";
        const QByteArray conf = "nameserver " + loopbackAddress(c.server) + "\noptions timeout:30 attempts:2\n";
        HostileServer next({test::plainAnswer("next")});
        CancelToken cancel;
        std::atomic<bool> looking{false};
        int queriesAtEnd = -1;
        std::thread canceller;
        const QString why = withResolverConfiguration(conf, [&] {
            HttpCall call;
            call.url = QUrl(QStringLiteral("http://unanswered-name.test:%1/").arg(next.port()));
            call.deadlineMs = c.deadlineMs;
            if (c.cancel)
                canceller = std::thread([&] {
                    while (nameServer.queries() == 0) std::this_thread::yield();
                    cancel.cancel();
                });
            try {
                test::awaitTask(HttpTransfer::start(std::move(call), cancel), 120'000);
                ADD_FAILURE() << "the call was answered";
            } catch (const CancelledError&) {
                EXPECT_TRUE(c.cancel);
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), QString::fromLatin1(c.error));
            }
            queriesAtEnd = nameServer.queries();
            HttpCall literal;
            literal.url = QUrl(next.url());
            EXPECT_EQ(test::awaitTask([](HttpCall l) -> QCoro::Task<QByteArray> {
                          auto t = co_await HttpTransfer::start(std::move(l), CancelToken());
                          co_return co_await t->read();
                      }(std::move(literal))),
                      "next");
        });
        if (canceller.joinable()) canceller.join();
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
        EXPECT_GE(queriesAtEnd, 1);
        EXPECT_LE(queriesAtEnd, 2) << "the call waited for the name server's next try";
    }
}

// Controls: a name of the hosts file is reached without the name server; a name server
// that refuses gives the call's error naming the host.
TEST(NameLookup, NamesAreLookedUpForTheCall) {
    const QByteArray conf = "nameserver " + loopbackAddress(2) + "\noptions timeout:1 attempts:1\n";
    HostileServer server({test::plainAnswer("ok")});
    const QString why = withResolverConfiguration(conf, [&] {
        HttpCall local;
        local.url = QUrl(QStringLiteral("http://localhost:%1/").arg(server.port()));
        EXPECT_EQ(test::awaitTask([](HttpCall l) -> QCoro::Task<QByteArray> {
                      auto t = co_await HttpTransfer::start(std::move(l), CancelToken());
                      co_return co_await t->read();
                  }(std::move(local)), 60'000),
                  "ok");
        HttpCall unknown;
        unknown.url = QUrl(QStringLiteral("http://refused-name.test:%1/").arg(server.port()));
        const auto error = test::thrownBy<TransportError>(
            [&] { test::awaitTask(HttpTransfer::start(std::move(unknown), CancelToken()), 60'000); });
        EXPECT_EQ(error.message(), QStringLiteral("Network error: could not resolve the host refused-name.test"));
        EXPECT_EQ(error.code(), TransportError::Code::hostNotFound);
    });
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
}

}  // namespace
}  // namespace qn
