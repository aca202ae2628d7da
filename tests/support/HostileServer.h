#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "net/HttpClient.h"

namespace qn::test {

// A certificate authority of the tests and a server certificate it signed for
// "127.0.0.1", "::1", "localhost" and "loopback.test", made once per test process with
// the openssl command.
struct TestCertificates {
    QString caFile;
    QString certFile;
    QString keyFile;

    static const TestCertificates& get() {
        static TestCertificates made = make();
        return made;
    }

private:
    static TestCertificates make() {
        static QTemporaryDir dir;
        if (!dir.isValid()) throw std::runtime_error("no folder for the test certificates");
        const QString d = dir.path();
        auto run = [&](const QStringList& arguments) {
            QProcess openssl;
            openssl.setWorkingDirectory(d);
            openssl.start(QStringLiteral("openssl"), arguments);
            if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0)
                throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
        };
        QFile ext(d + QStringLiteral("/server.ext"));
        if (!ext.open(QIODevice::WriteOnly)) throw std::runtime_error("server.ext");
        ext.write("subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost,DNS:loopback.test\n"
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        ext.close();
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
             "-out", "ca.pem", "-subj", "/CN=orvex-note test CA", "-days", "2"});
        run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key", "-out",
             "server.csr", "-subj", "/CN=127.0.0.1"});
        run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
             "server.pem", "-days", "2", "-extfile", "server.ext"});
        return {d + QStringLiteral("/ca.pem"), d + QStringLiteral("/server.pem"), d + QStringLiteral("/server.key")};
    }
};

// An HTTP server (plain or TLS) on its own thread for answers that never end where they
// should: each connection, in turn, reads one request and gets the next answer of the
// list, sent as fast as the client takes it (or one piece every `paceMs`): `prefix` once,
// then `repeat` over and over, until `limit` bytes in all (then the connection is held
// open until the client goes) or until the client goes. An answer with `close` set is
// closed by the server once sent. Counts the bytes the first connection accepted and
// whether its client went away. A TLS server presents TestCertificates' server
// certificate; an HTTP/2 one (h2) is that TLS server choosing "h2" when the client offers
// it, its answers written as HTTP/2 frames by the test.
class HostileServer {
public:
    struct Answer {
        QByteArray prefix;
        QByteArray repeat;
        qint64 limit = 0;  // 0: the prefix alone
        bool close = false;
        int paceMs = 0;  // the wait after each piece of `repeat`
        // What the client sends meanwhile is read and dropped (its answers to pings and
        // settings do not fill the connection).
        bool drain = false;
        // TLS: every record is padded to a multiple of this many bytes (0: none).
        int recordPadding = 0;
        // TLS: after the prefix, new session tickets over and over instead of `repeat`,
        // until `limit` bytes on the wire.
        bool tickets = false;
    };
    enum class Transport { plain, tls, h2 };

    explicit HostileServer(QList<Answer> answers, Transport transport = Transport::plain)
        : answers_(std::move(answers)), transport_(transport) {
        if (transport_ != Transport::plain) {
            // A write to a connection the client closed is an error here, not a signal.
            ::signal(SIGPIPE, SIG_IGN);
            const TestCertificates& certificates = TestCertificates::get();
            tls_ = SSL_CTX_new(TLS_server_method());
            if (!tls_ ||
                SSL_CTX_use_certificate_chain_file(tls_, certificates.certFile.toLocal8Bit().constData()) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls_, certificates.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("no TLS context");
            if (transport_ == Transport::h2) SSL_CTX_set_alpn_select_cb(tls_, &HostileServer::chooseH2, nullptr);
            // The client trusts the tests' CA alone from now on in this process.
            HttpTransfer::trustOnlyForTests(certificates.caFile);
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~HostileServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        if (tls_) SSL_CTX_free(tls_);
    }

    quint16 port() const { return port_; }
    QString scheme() const { return transport_ == Transport::plain ? QStringLiteral("http") : QStringLiteral("https"); }
    // "<scheme>://127.0.0.1:<port><path>"
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme()).arg(port_).arg(path);
    }
    // Bytes the first connection accepted, and whether its client closed it.
    qint64 sent() const { return sent_; }
    // Bytes the first connection's answer took on the wire (TLS records and all).
    qint64 wireSent() const { return wireSent_; }
    bool clientWentAway() const { return clientGone_; }
    // Connections whose answer was sent whole.
    int answered() const { return answered_; }
    // The requests as they came (head and what followed it in the first read), in order.
    QList<QByteArray> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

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

    // `text` compressed whole (windowBits 31: gzip, 15: zlib, -15: bare deflate).
    static QByteArray compressed(const QByteArray& text, int windowBits, int level = 6) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
        QByteArray out(int(deflateBound(&z, uLong(text.size()))) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
        z.avail_in = uInt(text.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(out.size() - qsizetype(z.avail_out));
        deflateEnd(&z);
        return out;
    }

private:
    static int chooseH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                        unsigned int inLength, void*) {
        static const unsigned char h2[] = {2, 'h', '2'};
        unsigned char* chosen = nullptr;
        if (SSL_select_next_proto(&chosen, outLength, h2, sizeof h2, in, inLength) != OPENSSL_NPN_NEGOTIATED)
            return SSL_TLSEXT_ERR_ALERT_FATAL;
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
    }

    // One accepted connection, plain or TLS, non-blocking.
    struct Connection {
        int fd = -1;
        SSL* ssl = nullptr;
        // >0 bytes, 0 the peer went, -1 would block.
        ssize_t receive(char* buffer, size_t size) {
            if (!ssl) {
                const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
                return std::max<ssize_t>(n, 0);
            }
            const int n = SSL_read(ssl, buffer, int(size));
            if (n > 0) return n;
            const int e = SSL_get_error(ssl, n);
            return (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) ? -1 : 0;
        }
        // Bytes written to the socket so far.
        qint64 wire(qint64 plain) const { return ssl ? qint64(BIO_number_written(SSL_get_wbio(ssl))) : plain; }
        // Reads and drops what the client sent (as much as waits).
        void drop() {
            char scratch[16 * 1024];
            while (receive(scratch, sizeof scratch) > 0) {
            }
        }
        // One more new session ticket: 1 when sent, -1 when it would block, 0 when the
        // client went.
        ssize_t sendTicket() {
            if (!ssl || (!pendingTicket_ && SSL_new_session_ticket(ssl) != 1)) return 0;
            pendingTicket_ = true;
            const int rc = SSL_do_handshake(ssl);
            if (rc == 1) {
                pendingTicket_ = false;
                return 1;
            }
            const int e = SSL_get_error(ssl, rc);
            return (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) ? -1 : 0;
        }
        bool pendingTicket_ = false;
        ssize_t send(const char* data, size_t size) {
            if (!ssl) {
                const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
                return std::max<ssize_t>(n, 0);
            }
            const int n = SSL_write(ssl, data, int(std::min<size_t>(size, 16 * 1024)));
            if (n > 0) return n;
            const int e = SSL_get_error(ssl, n);
            return (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) ? -1 : 0;
        }
    };

    static bool holdsH2Request(const QByteArray& bytes) {
        constexpr qsizetype kPrefaceBytes = 24;
        for (qsizetype at = kPrefaceBytes; at + 9 <= bytes.size();) {
            const auto byte = [&](qsizetype i) { return qsizetype(static_cast<unsigned char>(bytes[at + i])); };
            if (byte(3) == 0x1) return true;
            at += 9 + ((byte(0) << 16) | (byte(1) << 8) | byte(2));
        }
        return false;
    }

    static bool hungUp(int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    bool await(int fd, short events, int timeoutMs) {
        for (int waited = 0; !stop_ && waited < timeoutMs; waited += 50) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void run() {
        for (int i = 0; i < answers_.size() && !stop_; ++i) {
            if (!await(listener_, POLLIN, 60'000)) return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) return;
            Connection connection{client};
            bool ready = true;
            if (tls_) {
                connection.ssl = SSL_new(tls_);
                SSL_set_fd(connection.ssl, client);
                SSL_set_mode(connection.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
                for (;;) {
                    const int rc = SSL_accept(connection.ssl);
                    if (rc == 1) break;
                    const int e = SSL_get_error(connection.ssl, rc);
                    if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) ||
                        !await(client, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 10'000)) {
                        ready = false;
                        break;
                    }
                }
            }
            if (ready && connection.ssl && answers_[i].recordPadding > 0)
                SSL_set_block_padding(connection.ssl, size_t(answers_[i].recordPadding));
            if (ready) serve(connection, answers_[i], i == 0);
            if (connection.ssl) {
                SSL_shutdown(connection.ssl);
                SSL_free(connection.ssl);
            }
            ::close(client);
        }
    }

    void serve(Connection& client, const Answer& answer, bool counted) {
        const int buffer = 64 * 1024;
        ::setsockopt(client.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        QByteArray request;
        // One more read into `request`: false when the client went or sent nothing in time.
        const auto receiveMore = [&] {
            char in[4096];
            for (;;) {
                const ssize_t n = client.receive(in, sizeof in);
                if (n > 0) {
                    request.append(in, n);
                    return true;
                }
                if (n == 0 || !await(client.fd, POLLIN, 10'000)) return false;
            }
        };
        while (!request.contains("\r\n\r\n")) {
            if (!receiveMore()) return;
        }
        // HTTP/2: the connection's preface, and frames up to the request's HEADERS (an
        // answer on a stream the client has not opened yet would be an error).
        while (transport_ == Transport::h2 && !holdsH2Request(request)) {
            if (!receiveMore()) return;
        }
        // The request's body too (an upload): closing with bytes unread would reset the
        // connection before the client reads the answer.
        const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
        qint64 bodyLength = 0;
        for (const QByteArray& line : request.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:")) bodyLength = line.mid(15).trimmed().toLongLong();
        while (request.size() - headEnd < bodyLength) {
            if (!receiveMore()) return;
        }
        {
            const std::lock_guard lock(mutex_);
            requests_.append(request);
        }
        const qint64 limit = std::max<qint64>(answer.limit, answer.prefix.size());
        qint64 sent = 0;
        bool gone = false;
        QByteArray pending = answer.prefix;
        bool paced = false;
        while (!stop_ && !gone && sent < limit) {
            if (answer.drain) client.drop();
            if (pending.isEmpty()) {
                pending = answer.repeat;
                paced = answer.paceMs > 0;
            }
            if (pending.isEmpty()) break;
            const qint64 size = std::min<qint64>(pending.size(), limit - sent);
            const ssize_t n = client.send(pending.constData(), size_t(size));
            if (n < 0) {
                // A client that stopped reading and went (its half of the connection
                // closed) never makes room again.
                if (hungUp(client.fd)) {
                    gone = true;
                    break;
                }
                if (!await(client.fd, POLLOUT | POLLRDHUP, 60'000)) break;
                continue;
            }
            if (n == 0) {
                gone = true;
                break;
            }
            sent += n;
            pending.remove(0, n);
            if (counted) {
                sent_ = sent;
                wireSent_ = client.wire(sent);
            }
            if (paced && pending.isEmpty()) {
                // The pause, or less when the client goes.
                if (await(client.fd, POLLRDHUP, answer.paceMs)) {
                    gone = true;
                    break;
                }
            }
        }
        while (!stop_ && answer.tickets && !gone && pending.isEmpty() && client.wire(sent) < answer.limit) {
            // Once the client has gone the library may take tickets without sending
            // them (no write fails): the hang-up is looked for on every turn.
            if (hungUp(client.fd)) {
                gone = true;
                break;
            }
            const ssize_t n = client.sendTicket();
            if (n < 0) {
                if (!await(client.fd, POLLOUT | POLLRDHUP, 60'000)) break;
                continue;
            }
            if (n == 0) {
                gone = true;
                break;
            }
            if (counted) wireSent_ = client.wire(sent);
        }
        if (!gone && sent >= limit) ++answered_;
        if (!gone && !answer.close) {
            // Held open until the client goes.
            char in[4096];
            while (!gone && await(client.fd, POLLIN | POLLRDHUP, 60'000)) {
                const ssize_t n = client.receive(in, sizeof in);
                if (n == 0) gone = true;
                if (n < 0) {
                    pollfd p{client.fd, POLLRDHUP, 0};
                    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) gone = true;
                }
            }
        }
        if (counted) clientGone_ = gone;
    }

    QList<Answer> answers_;
    Transport transport_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::atomic<qint64> wireSent_{0};
    std::atomic<bool> clientGone_{false};
    std::atomic<int> answered_{0};
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
};

// A body without a length as fast as the client takes it (flood) or one byte a second
// (trickle), after a head of `contentType`, until `limit` body bytes.
enum class Pace { flood, trickle };
inline HostileServer::Answer endlessBody(const QByteArray& contentType, Pace pace, qint64 limit) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n\r\n";
    return {head, QByteArray(pace == Pace::flood ? 64 * 1024 : 1, 'x'), head.size() + limit, false,
            pace == Pace::flood ? 0 : 1000};
}

// What a fetch may have taken in besides its cap before it stops: the client's read
// buffer and what the sockets on the way hold (the kernel's, outside the program, a few
// MiB on loopback).
inline constexpr qint64 kOvershoot = 16 * 1024 * 1024;

// Answers that never end where they should, or lie, one of each kind, for a call whose
// cap is `cap` body bytes: what the server sends and a piece of the error it must get
// (empty: the call's own "too large" text; `answers` true: the call may also be
// answered, with at most the cap). Each is followed by a plain answer ("ok") for the
// next request.
struct HostileCase {
    QByteArray name;
    HostileServer::Answer answer;
    QString errorPart;    // a piece of the error; empty: the call's "too large" text
    bool mayAnswer = false;  // the call may also end with an answer (its body within the cap)
    bool slow = false;       // ends only at the call's deadline
    // The body grows so slowly (a byte of it per frame) that the call's deadline may end
    // it before its cap: the time-out's error is right too.
    bool capOrDeadline = false;
};

inline constexpr qint64 kEndless = 512LL * 1024 * 1024;

inline HostileServer::Answer plainAnswer(const QByteArray& body = "ok", const QByteArray& type = "text/html") {
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body,
            {}, 0, true};
}

inline QList<HostileCase> hostileCases(qint64 cap, const QByteArray& type = "text/html") {
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    QList<HostileCase> cases{
        {"endless status line", {"HTTP/1.1 200 ", QByteArray(64 * 1024, 'x'), kEndless},
         QStringLiteral("the response's head")},
        {"endless header line", {ok + "X-Filler: ", QByteArray(64 * 1024, 'a'), kEndless},
         QStringLiteral("the response's head")},
        {"endless header list", {ok, QByteArray("X-Filler: a\r\n").repeated(4096), kEndless},
         QStringLiteral("header lines")},
        {"endless chunk-size line", {chunked, QByteArray(64 * 1024, '0'), kEndless},
         QStringLiteral("chunked framing")},
        {"chunk lines with CR LF", {chunked, QByteArray("1;") + QByteArray(240, 'x') + "\r\nA\r\n", kEndless},
         QStringLiteral("framing"), false, false, true},
        {"chunk lines with a bare LF", {chunked, QByteArray("1;") + QByteArray(240, 'x') + "\nA\n", kEndless},
         QStringLiteral("framing"), false, false, true},
        {"endless chunk extension", {chunked + "1;", QByteArray(64 * 1024, 'x'), 64LL * 1024 * 1024},
         QStringLiteral("framing"), false, false, true},
        {"folded Transfer-Encoding",
         {ok + "Transfer-Encoding: identity,\r\n chunked\r\n\r\n", QByteArray("1\r\nA\r\n"), kEndless}, {}, false,
         false, true},
        {"endless body", {ok + "Connection: close\r\n\r\n", QByteArray(64 * 1024, 'x'), kEndless}, {}},
        {"a length that is too short",
         {ok + "Content-Length: 2\r\n\r\nokAND MORE BYTES THAN ANNOUNCED", {}, 0, true}, {}, true},
        {"a length that is too long", {ok + "Content-Length: 100\r\n\r\nok", {}, 0, true}, QStringLiteral("closed")},
        {"silent", {}, QStringLiteral("timed out"), false, true},
        {"one byte a second", {ok + "Connection: close\r\n\r\n", "x", kEndless, false, 1000},
         QStringLiteral("timed out"), false, true},
    };
    for (const QByteArray& coding : {QByteArray("gzip"), QByteArray("deflate")}) {
        const HostileServer::Coded coded = HostileServer::endlessCoded(coding);
        const QByteArray head = ok + "Content-Encoding: " + coding + "\r\n";
        // Without a length: coded bytes without end.
        cases.append({coding + " bomb without a length",
                      {head + "Connection: close\r\n\r\n" + coded.start, coded.block, kEndless},
                      {}});
        // With a length under the cap that decodes to more than the cap, sent whole and
        // the connection held open.
        const qint64 blocks = cap / (1024 * 1024) + 2;
        const qint64 length = coded.start.size() + blocks * coded.block.size();
        const QByteArray announced = head + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + coded.start;
        cases.append({coding + " bomb with a length",
                      {announced, coded.block, announced.size() + (blocks * coded.block.size())},
                      {}});
    }
    // Two gzip members: both decoded, the body whole.
    const QByteArray members = HostileServer::compressed("o", 31) + HostileServer::compressed("k", 31);
    cases.append({"two gzip members",
                  {ok + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(members.size()) +
                       "\r\n\r\n" + members,
                   {}, 0, true},
                  {}, true});
    return cases;
}

}  // namespace qn::test
