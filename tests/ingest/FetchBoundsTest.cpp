#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "ingest/URLIngestor.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"
#include "support/TestResolver.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using test::awaitTask;
using test::thrownBy;

// An HTTP server on its own thread that answers one request with a body without a
// length, as fast as the client takes it (flood) or one byte a second (trickle), until
// `limit` body bytes or until the client goes. Counts the body bytes the connection
// accepted.
class EndlessServer {
public:
    enum class Pace { flood, trickle };

    EndlessServer(QByteArray contentType, Pace pace, qint64 limit)
        : contentType_(std::move(contentType)), pace_(pace), limit_(limit) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~EndlessServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    quint16 port() const { return port_; }
    qint64 sent() const { return sent_; }
    bool clientWentAway() const { return clientGone_; }

private:
    // Waits for `events` on `fd`, a tenth of a second at a time, until the server stops.
    bool await(int fd, short events, int timeoutMs) {
        for (int waited = 0; !stop_ && waited < timeoutMs; waited += 100) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 100) > 0) return true;
        }
        return false;
    }

    void run() {
        if (!await(listener_, POLLIN, 60'000)) return;
        const int client = ::accept(listener_, nullptr, nullptr);
        const int buffer = 64 * 1024;
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        QByteArray request;
        char in[4096];
        while (!request.contains("\r\n\r\n") && await(client, POLLIN, 10'000)) {
            const ssize_t n = ::recv(client, in, sizeof in, 0);
            if (n <= 0) break;
            request.append(in, n);
        }
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nConnection: close\r\n\r\n";
        ::send(client, head.constData(), head.size(), MSG_NOSIGNAL);
        const QByteArray chunk(pace_ == Pace::flood ? 64 * 1024 : 1, 'x');
        while (!stop_ && sent_ < limit_) {
            if (!await(client, POLLOUT, 60'000)) break;
            const ssize_t n = ::send(client, chunk.constData(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                clientGone_ = true;
                break;
            }
            sent_ += n;
            if (pace_ == Pace::trickle) {
                // A second, or less when the client goes.
                pollfd p{client, POLLIN | POLLRDHUP, 0};
                if (::poll(&p, 1, 1000) > 0 && ::recv(client, in, sizeof in, MSG_DONTWAIT) <= 0) {
                    clientGone_ = true;
                    break;
                }
            }
        }
        // Held open until the client goes.
        while (!clientGone_ && await(client, POLLIN | POLLRDHUP, 60'000))
            if (::recv(client, in, sizeof in, 0) <= 0) clientGone_ = true;
        ::close(client);
    }

    QByteArray contentType_;
    Pace pace_;
    qint64 limit_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::atomic<bool> clientGone_{false};
};

// What a fetch may have taken in besides its cap before it stops: one read buffer, the
// relay's buffers, and what the sockets on the way hold (the kernel's, outside the
// program, a few MiB on loopback).
constexpr qint64 kOvershoot = 16 * 1024 * 1024;

// A body without a length that never ends is refused at the cap while it streams, the
// connection is closed at once, and the server got to send no more than the cap and the
// buffers on the way (a page through the page fetch; a picture as the image fetches
// make it, with a smaller cap).
TEST(FetchBoundsTest, EndlessBodiesStopAtTheCapAndTheConnectionCloses) {
    const qint64 serverLimit = 1024LL * 1024 * 1024;
    {
        SCOPED_TRACE("page");
        EndlessServer server("text/html", EndlessServer::Pace::flood, serverLimit);
        const URLIngestor ingestor(test::testGuard(server.port()));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/page").arg(server.port()));
        const Error e = thrownBy<Error>([&] { awaitTask(ingestor.fetchHTML(url), 60'000); });
        EXPECT_EQ(e.message(), "Network error: the page is larger than 32 MiB");
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
        EXPECT_GT(server.sent(), URLIngestor::kMaxPageBytes);
        EXPECT_LT(server.sent(), URLIngestor::kMaxPageBytes + kOvershoot) << server.sent();
        std::fprintf(stderr, "DEBUG page sent %lld\n", (long long)server.sent());
    }
    {
        SCOPED_TRACE("picture");
        EndlessServer server("image/png", EndlessServer::Pace::flood, serverLimit);
        FetchOptions options;
        options.maxBytes = 4 * 1024 * 1024;
        options.tooLargeText = QStringLiteral("the image is larger than 4 MiB");
        const QUrl url(QStringLiteral("http://loopback.test:%1/photo.png").arg(server.port()));
        const FetchLimitError e =
            thrownBy<FetchLimitError>([&] { awaitTask(test::testGuard(server.port()).get(url, options), 60'000); });
        EXPECT_EQ(e.message(), "the image is larger than 4 MiB");
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
        EXPECT_LT(server.sent(), options.maxBytes + kOvershoot) << server.sent();
        std::fprintf(stderr, "DEBUG image sent %lld\n", (long long)server.sent());
    }
}

// A server that sends a byte a second never lets the idle time-out fire: the fetch's
// deadline ends it, with the time-out's text, and closes the connection.
TEST(FetchBoundsTest, ATrickleEndsAtTheDeadline) {
    EndlessServer server("text/html", EndlessServer::Pace::trickle, 120);
    FetchOptions options;
    options.deadlineMs = 1500;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    const TransportError e = thrownBy<TransportError>([&] { awaitTask(test::testGuard(server.port()).get(url, options), 20'000); });
    EXPECT_EQ(e.message(), "Network error: the request timed out");
    EXPECT_EQ(e.code(), QNetworkReply::TimeoutError);
    EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
    EXPECT_LT(server.sent(), 20);
}

}  // namespace
}  // namespace qn
