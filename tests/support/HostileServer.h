#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace qn::test {

// An HTTP server on its own thread for answers that never end where they should: each
// connection, in turn, reads one request and gets the next answer of the list, sent as
// fast as the client takes it: `prefix` once, then `repeat` over and over, until `limit`
// bytes in all (then the connection is held open until the client goes) or until the
// client goes. An answer with `close` set is closed by the server once sent. Counts the
// bytes the first connection accepted and whether its client went away.
class HostileServer {
public:
    struct Answer {
        QByteArray prefix;
        QByteArray repeat;
        qint64 limit = 0;  // 0: the prefix alone
        bool close = false;
    };

    explicit HostileServer(QList<Answer> answers) : answers_(std::move(answers)) {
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
    ~HostileServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    quint16 port() const { return port_; }
    // Bytes the first connection accepted, and whether its client closed it.
    qint64 sent() const { return sent_; }
    bool clientWentAway() const { return clientGone_; }
    // Connections whose answer was sent whole.
    int answered() const { return answered_; }

    // A body that never ends in `coding` ("gzip" or "deflate", as zlib streams): the
    // stream's start, and a block that repeats after it, each `blockBytes` of text that
    // compresses about four to one (so a body grows past any cap on decoding while its
    // coded bytes stay under it).
    struct Coded {
        QByteArray start;
        QByteArray block;
    };
    static Coded endlessCoded(const QByteArray& coding, int blockBytes = 1024 * 1024) {
        QByteArray text(blockBytes, 'a');
        quint32 seed = 7;
        for (char& c : text) {
            seed = seed * 1103515245u + 12345u;
            c = "acgt"[(seed >> 16) & 3];
        }
        z_stream z{};
        if (deflateInit2(&z, 6, Z_DEFLATED, coding == "gzip" ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
        // After a full flush the compressor starts afresh: the same text makes the same
        // block every time.
        auto compress = [&] {
            QByteArray out(blockBytes + 1024, '\0');
            z.next_in = reinterpret_cast<Bytef*>(text.data());
            z.avail_in = uInt(text.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, Z_FULL_FLUSH);
            out.resize(out.size() - qsizetype(z.avail_out));
            return out;
        };
        Coded coded;
        coded.start = compress();
        coded.block = compress();
        deflateEnd(&z);
        return coded;
    }

private:
    bool await(int fd, short events, int timeoutMs) {
        for (int waited = 0; !stop_ && waited < timeoutMs; waited += 100) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 100) > 0) return true;
        }
        return false;
    }

    void run() {
        for (int i = 0; i < answers_.size() && !stop_; ++i) {
            if (!await(listener_, POLLIN, 60'000)) return;
            const int client = ::accept(listener_, nullptr, nullptr);
            serve(client, answers_[i], i == 0);
            ::close(client);
        }
    }

    void serve(int client, const Answer& answer, bool counted) {
        const int buffer = 64 * 1024;
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        QByteArray request;
        char in[4096];
        while (!request.contains("\r\n\r\n") && await(client, POLLIN, 10'000)) {
            const ssize_t n = ::recv(client, in, sizeof in, 0);
            if (n <= 0) return;
            request.append(in, n);
        }
        const qint64 limit = std::max<qint64>(answer.limit, answer.prefix.size());
        qint64 sent = 0;
        bool gone = false;
        QByteArray pending = answer.prefix;
        while (!stop_ && sent < limit) {
            if (pending.isEmpty()) pending = answer.repeat;
            if (pending.isEmpty()) break;
            if (!await(client, POLLOUT, 60'000)) break;
            const qint64 size = std::min<qint64>(pending.size(), limit - sent);
            const ssize_t n = ::send(client, pending.constData(), size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                gone = true;
                break;
            }
            sent += n;
            pending.remove(0, n);
            if (counted) sent_ = sent;
        }
        if (!gone && sent >= limit) ++answered_;
        if (!gone && !answer.close) {
            // Held open until the client goes.
            while (!gone && await(client, POLLIN | POLLRDHUP, 60'000))
                if (::recv(client, in, sizeof in, 0) <= 0) gone = true;
        }
        if (counted) clientGone_ = gone;
    }

    QList<Answer> answers_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::atomic<bool> clientGone_{false};
    std::atomic<int> answered_{0};
};


// Answers that never end where they should, one of each kind, for a fetch whose cap is
// `cap` body bytes: what the server sends and the end of the error it must get (the
// bound's own text; empty for the cap's text). Each is followed by a plain answer ("ok")
// for the next request.
struct HostileCase {
    QByteArray name;
    HostileServer::Answer answer;
    QString boundText;  // empty: the fetch's "too large" text
};

inline constexpr qint64 kEndless = 512LL * 1024 * 1024;

inline HostileServer::Answer plainAnswer() {
    return {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", {}, 0,
            true};
}

inline QList<HostileCase> hostileCases(qint64 cap) {
    QList<HostileCase> cases{
        {"endless status line", {"HTTP/1.1 200 ", QByteArray(64 * 1024, 'x'), kEndless},
         QStringLiteral("the response's status line is longer than 16 KiB")},
        {"endless header line", {"HTTP/1.1 200 OK\r\nX-Filler: ", QByteArray(64 * 1024, 'a'), kEndless},
         QStringLiteral("a header line of the response is longer than 16 KiB")},
        {"endless header list", {"HTTP/1.1 200 OK\r\n", QByteArray("X-Filler: a\r\n").repeated(4096), kEndless},
         QStringLiteral("the response has more than 256 header lines")},
        {"endless chunk-size line",
         {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n",
          QByteArray(64 * 1024, '0'), kEndless},
         QStringLiteral("a chunk size line of the response is longer than 4 KiB")},
    };
    for (const QByteArray& coding : {QByteArray("gzip"), QByteArray("deflate")}) {
        const HostileServer::Coded coded = HostileServer::endlessCoded(coding);
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: " + coding + "\r\n";
        // Without a length: coded bytes without end.
        QByteArray endless = head + "Connection: close\r\n\r\n" + coded.start;
        cases.append({"endless " + coding + " body", {endless, coded.block, kEndless}, QString()});
        // With a length under the cap that decodes to more than the cap, sent whole and
        // the connection held open.
        const qint64 blocks = cap / (1024 * 1024) + 2;
        const qint64 length = coded.start.size() + blocks * coded.block.size();
        const QByteArray announced = head + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + coded.start;
        cases.append({coding + " body with a length",
                      {announced, coded.block, announced.size() + (blocks * coded.block.size())},
                      QString()});
    }
    return cases;
}

}  // namespace qn::test
