#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace qn::test {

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
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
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
        const QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nConnection: close\r\n\r\n";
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

// What a fetch may have taken in besides its cap before it stops: one read buffer and
// what the sockets on the way hold (the kernel's, outside the program, a few MiB on
// loopback); through a relay, twice the sockets and the relay's buffers.
inline constexpr qint64 kDirectOvershoot = 8 * 1024 * 1024;
inline constexpr qint64 kOvershoot = 16 * 1024 * 1024;

}  // namespace qn::test
