#include "ingest/GuardedProxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <utility>

#include "agent/turns/Network.h"
#include "ingest/ResponseMeter.h"

namespace qn {

namespace {

// SOCKS5 (RFC 1928).
constexpr char kVersion = 0x05;
constexpr char kUserPassword = 0x02;  // RFC 1929
constexpr char kUserPasswordVersion = 0x01;
constexpr char kNoAcceptableMethod = char(0xFF);
constexpr char kConnect = 0x01;
constexpr char kIPv4 = 0x01;
constexpr char kDomain = 0x03;
constexpr char kIPv6 = 0x04;

enum class Reply : char {
    succeeded = 0x00,
    generalFailure = 0x01,
    notAllowed = 0x02,
    hostUnreachable = 0x04,
    connectionRefused = 0x05,
    commandNotSupported = 0x07,
    addressTypeNotSupported = 0x08,
    authenticationRequired = 0x7F,  // HTTP CONNECT only: 407
};

// A greeting and a request are short; more before the reply is not SOCKS.
constexpr qsizetype kMaxHandshakeBytes = 1024;
// A client of ours sends its greeting and request at once; a connection that has not
// within this time is someone else's, and ends.
constexpr int kHandshakeTimeoutMs = 5'000;
constexpr int kConnectTimeoutMs = 30'000;
// Connections waiting for their request (and the secret) at most this many.
constexpr int kMaxSessions = 64;
constexpr int kSocketBufferBytes = 256 * 1024;

}  // namespace

// What the sessions of one proxy share with it.
struct ProxyVerdicts {
    FetchGuard guard;
    std::optional<URLPolicy::Reason> refusal;
    std::optional<QString> unresolvedHost;
    std::optional<ResponseMeter::Overrun> overrun;
    QByteArray user;
    QByteArray password;  // the proxy's secret: a client that sends it is one of ours
    qint64 maxAnswerBytes = -1;
};

namespace {

class Session : public QObject {
public:
    Session(QTcpSocket* client, std::shared_ptr<ProxyVerdicts> verdicts, QObject* parent)
        : QObject(parent), client_(client), verdicts_(std::move(verdicts)), meter_(verdicts_->maxAnswerBytes) {
        client_->setParent(this);
        client_->setReadBufferSize(GuardedProxy::kRelayBufferBytes);
        // Fixed socket buffers: the kernel's own on each side stay small too.
        client_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBufferBytes);
        client_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSocketBufferBytes);
        connect(client_, &QTcpSocket::readyRead, this, &Session::onClientData);
        connect(client_, &QTcpSocket::disconnected, this, &Session::onClientGone);
        connect(client_, &QTcpSocket::errorOccurred, this, &Session::onClientGone);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Session::finish);
        timer_.start(kHandshakeTimeoutMs);
        onClientData();
    }

    ~Session() override {
        lookup_.cancel();
    }

    // Still waiting for the client's greeting, password or request.
    bool awaitingClient() const {
        return phase_ == Phase::greeting || phase_ == Phase::authenticating || phase_ == Phase::request;
    }
    void end() { finish(); }

private:
    enum class Phase { greeting, authenticating, request, admitting, connecting, relaying, done };

    void onClientData() {
        if (phase_ == Phase::relaying) {
            pump(client_, upstream_);
            return;
        }
        if (!awaitingClient()) return;  // waits for the lookup or the connect
        in_ += client_->read(kMaxHandshakeBytes + 1 - in_.size());
        if (in_.size() > kMaxHandshakeBytes) return finish();
        if (phase_ == Phase::greeting) readGreeting();
        if (phase_ == Phase::authenticating) readPassword();
        if (phase_ == Phase::request) readRequest();
    }

    void readGreeting() {
        if (in_.isEmpty()) return;
        if (in_[0] != kVersion) {
            http_ = true;
            phase_ = Phase::request;
            return;
        }
        if (in_.size() < 2) return;
        const int methods = quint8(in_[1]);
        if (in_.size() < 2 + methods) return;
        const QByteArray offered = in_.mid(2, methods);
        in_.remove(0, 2 + methods);
        // Only a client that can present the secret is served: no tunnel without it.
        if (!offered.contains(kUserPassword)) {
            client_->write(QByteArray() + kVersion + kNoAcceptableMethod);
            return closeAfterWrite();
        }
        client_->write(QByteArray() + kVersion + kUserPassword);
        phase_ = Phase::authenticating;
    }

    // RFC 1929: version 1, the user name and the password, each after its length. A
    // wrong one ends the connection.
    void readPassword() {
        if (in_.size() < 2) return;
        if (in_[0] != kUserPasswordVersion) return finish();
        const int userLength = quint8(in_[1]);
        if (in_.size() < 3 + userLength) return;
        const int passwordLength = quint8(in_[2 + userLength]);
        const qsizetype end = 3 + userLength + passwordLength;
        if (in_.size() < end) return;
        const bool ours = !verdicts_->password.isEmpty() && in_.mid(2, userLength) == verdicts_->user &&
                          in_.mid(3 + userLength, passwordLength) == verdicts_->password;
        in_.remove(0, end);
        if (!ours) {
            client_->write(QByteArray() + kUserPasswordVersion + char(0x01));
            return closeAfterWrite();
        }
        client_->write(QByteArray() + kUserPasswordVersion + char(0x00));
        authenticated_ = true;
        phase_ = Phase::request;
    }

    // Whether a "Proxy-Authorization" line among `headers` carries the secret (Basic,
    // RFC 7617).
    bool carriesSecret(const QList<QByteArray>& headers) const {
        if (verdicts_->password.isEmpty()) return false;
        const QByteArray expected = "Basic " + (verdicts_->user + ':' + verdicts_->password).toBase64();
        for (const QByteArray& line : headers) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed().toLower() != "proxy-authorization") continue;
            if (line.mid(colon + 1).trimmed() == expected) return true;
        }
        return false;
    }

    // "CONNECT host:port HTTP/1.1", headers with the secret, an empty line; nothing
    // after it.
    void readConnectRequest() {
        const qsizetype end = in_.indexOf("\r\n\r\n");
        if (end < 0) return;
        if (end + 4 != in_.size()) return finish();
        QList<QByteArray> lines = in_.left(end).split('\n');
        for (QByteArray& line : lines) line = line.trimmed();
        const QList<QByteArray> words = lines.takeFirst().split(' ');
        in_.clear();
        if (words.size() != 3 || words[0] != "CONNECT" || !words[2].startsWith("HTTP/1."))
            return answer(Reply::commandNotSupported);
        if (!carriesSecret(lines)) return answer(Reply::authenticationRequired);
        authenticated_ = true;
        const QUrl target(QStringLiteral("//") + QString::fromLatin1(words[1]));
        if (!target.isValid() || target.host().isEmpty() || target.port() <= 0)
            return answer(Reply::hostUnreachable);
        port_ = quint16(target.port());
        phase_ = Phase::admitting;
        timer_.start(kConnectTimeoutMs);
        admit(QPointer<Session>(this), verdicts_->guard, target.host(), port_, lookup_);
    }

    void readRequest() {
        if (http_) return readConnectRequest();
        if (!authenticated_) return finish();  // a SOCKS request comes only after the secret
        if (in_.size() < 5) return;
        if (in_[0] != kVersion) return finish();
        if (in_[1] != kConnect) return answer(Reply::commandNotSupported);
        const char type = in_[3];
        qsizetype addressEnd = 0;
        QString host;
        if (type == kIPv4) {
            addressEnd = 4 + 4;
            if (in_.size() < addressEnd + 2) return;
            host = QHostAddress(qFromBigEndian<quint32>(in_.constData() + 4)).toString();
        } else if (type == kIPv6) {
            addressEnd = 4 + 16;
            if (in_.size() < addressEnd + 2) return;
            host = QHostAddress(reinterpret_cast<const quint8*>(in_.constData() + 4)).toString();
        } else if (type == kDomain) {
            const int length = quint8(in_[4]);
            addressEnd = 5 + length;
            if (in_.size() < addressEnd + 2) return;
            host = QString::fromLatin1(in_.mid(5, length));
            if (host.isEmpty()) return answer(Reply::hostUnreachable);
        } else {
            return answer(Reply::addressTypeNotSupported);
        }
        port_ = qFromBigEndian<quint16>(in_.constData() + addressEnd);
        // Nothing may follow before the reply.
        if (in_.size() != addressEnd + 2) return finish();
        in_.clear();
        phase_ = Phase::admitting;
        timer_.start(kConnectTimeoutMs);
        admit(QPointer<Session>(this), verdicts_->guard, host, port_, lookup_);
    }

    // Looks the target up and checks it; hands the checked addresses to the session
    // when it is still there.
    static QCoro::Task<void> admit(QPointer<Session> session, FetchGuard guard, QString host, quint16 port,
                                   CancelToken cancel) {
        QList<QHostAddress> addresses;
        std::optional<URLPolicy::Reason> refused;
        bool unresolved = false;
        try {
            auto admitting = guard.admittedAddresses(host, port, cancel);
            addresses = co_await std::move(admitting);
        } catch (const URLRefusedError& e) {
            refused = e.reason();
        } catch (const CancelledError&) {
            co_return;
        } catch (const std::exception&) {
            unresolved = true;
        }
        if (!session) co_return;
        session->admitted(host, addresses, refused, unresolved);
    }

    void admitted(const QString& host, const QList<QHostAddress>& addresses,
                  const std::optional<URLPolicy::Reason>& refused, bool unresolved) {
        if (phase_ != Phase::admitting) return;
        if (refused) {
            if (!verdicts_->refusal) verdicts_->refusal = refused;
            return answer(Reply::notAllowed);
        }
        if (unresolved || addresses.isEmpty()) {
            if (!verdicts_->unresolvedHost) verdicts_->unresolvedHost = host;
            return answer(Reply::hostUnreachable);
        }
        candidates_ = addresses;
        phase_ = Phase::connecting;
        connectNext();
    }

    void connectNext() {
        delete std::exchange(upstream_, nullptr);
        if (candidates_.isEmpty()) return answer(Reply::connectionRefused);
        upstream_ = new QTcpSocket(this);
        // Straight to the checked address, whatever proxy the application may use.
        upstream_->setProxy(QNetworkProxy::NoProxy);
        upstream_->setReadBufferSize(GuardedProxy::kRelayBufferBytes);
        connect(upstream_, &QTcpSocket::connected, this, &Session::onConnected);
        connect(upstream_, &QTcpSocket::errorOccurred, this, [this] {
            if (phase_ == Phase::connecting)
                QTimer::singleShot(0, this, &Session::connectNext);
            else if (phase_ == Phase::relaying)
                onUpstreamGone();
        });
        timer_.start(kConnectTimeoutMs);
        upstream_->connectToHost(candidates_.takeFirst(), port_);
    }

    void onConnected() {
        if (phase_ != Phase::connecting) return;
        timer_.stop();
        phase_ = Phase::relaying;
        upstream_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSocketBufferBytes);
        upstream_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBufferBytes);
        writeReply(Reply::succeeded);
        connect(upstream_, &QTcpSocket::readyRead, this, [this] { pump(upstream_, client_); });
        connect(upstream_, &QTcpSocket::bytesWritten, this, [this] { pump(client_, upstream_); });
        connect(client_, &QTcpSocket::bytesWritten, this, [this] { pump(upstream_, client_); });
        connect(upstream_, &QTcpSocket::disconnected, this, &Session::onUpstreamGone);
        pump(client_, upstream_);
        pump(upstream_, client_);
    }

    // Moves what `from` holds to `to` while `to` has less than a buffer unwritten;
    // the rest waits in `from` (whose bounded buffer then stops reading the network).
    // The server's bytes pass the meter first: a server that passes one of its bounds
    // ends the connection on both sides at once, and the fetch learns which one.
    void pump(QTcpSocket* from, QTcpSocket* to) {
        if (phase_ != Phase::relaying) return;
        const bool answer = from == upstream_;
        // The server's bytes wait until the client's first tells how to read them.
        if (answer && !meter_.decided()) return;
        bool decidedNow = false;
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < GuardedProxy::kRelayBufferBytes) {
            const QByteArray chunk = from->read(GuardedProxy::kRelayBufferBytes - to->bytesToWrite());
            if (chunk.isEmpty()) break;
            if (answer) {
                if (const auto overrun = meter_.take(chunk)) {
                    finish();
                    if (!verdicts_->overrun) verdicts_->overrun = overrun;
                    return;
                }
            } else if (!meter_.decided()) {
                meter_.clientSpoke(chunk[0]);
                decidedNow = true;
            }
            to->write(chunk);
        }
        if (decidedNow) return pump(upstream_, client_);
        // The server has finished and everything it sent is on its way: close.
        if (upstreamGone_ && upstream_->bytesAvailable() == 0) {
            phase_ = Phase::done;
            client_->disconnectFromHost();
            if (client_->state() == QAbstractSocket::UnconnectedState) deleteLater();
        }
    }

    void onUpstreamGone() {
        upstreamGone_ = true;
        pump(upstream_, client_);
    }

    void onClientGone() {
        if (phase_ == Phase::done) {
            deleteLater();
            return;
        }
        finish();
    }

    void writeReply(Reply reply) {
        if (!http_) {
            // The bound address is of no use to the client: zeros.
            client_->write(QByteArray() + kVersion + char(reply) + char(0) + kIPv4 + QByteArray(6, '\0'));
            return;
        }
        switch (reply) {
            case Reply::succeeded:
                client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
                break;
            case Reply::notAllowed:
                client_->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            case Reply::authenticationRequired:
                client_->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                               "realm=\"orvex-note\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            case Reply::commandNotSupported:
            case Reply::addressTypeNotSupported:
                client_->write(
                    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            default:
                client_->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
        }
    }

    void answer(Reply reply) {
        writeReply(reply);
        closeAfterWrite();
    }

    // Closes once what was written has gone out.
    void closeAfterWrite() {
        phase_ = Phase::done;
        client_->disconnectFromHost();
        if (client_->state() == QAbstractSocket::UnconnectedState) deleteLater();
    }

    void finish() {
        phase_ = Phase::done;
        lookup_.cancel();
        if (upstream_) upstream_->abort();
        client_->abort();
        deleteLater();
    }

    QTcpSocket* client_;
    QTcpSocket* upstream_ = nullptr;
    std::shared_ptr<ProxyVerdicts> verdicts_;
    Phase phase_ = Phase::greeting;
    QByteArray in_;
    quint16 port_ = 0;
    QList<QHostAddress> candidates_;
    CancelToken lookup_;
    QTimer timer_;
    bool upstreamGone_ = false;
    bool http_ = false;  // an HTTP CONNECT request instead of SOCKS5
    bool authenticated_ = false;  // presented the proxy's secret
    ResponseMeter meter_;
};

}  // namespace

class GuardedProxy::Server : public QTcpServer {
public:
    Server(FetchGuard guard, qint64 maxAnswerBytes) : verdicts_(std::make_shared<ProxyVerdicts>()) {
        verdicts_->guard = std::move(guard);
        verdicts_->maxAnswerBytes = maxAnswerBytes;
        verdicts_->user = QByteArrayLiteral("orvex-note");
        verdicts_->password = QByteArray::number(QRandomGenerator::system()->generate64(), 36) +
                              QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        setMaxPendingConnections(kMaxSessions);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = nextPendingConnection()) {
                // The oldest connection still waiting for its request makes room.
                if (waitingSessions() >= kMaxSessions) endOneIdle();
                new Session(client, verdicts_, this);
            }
        });
    }

    // Other local programs may connect too. A connection is never turned away: while
    // every place for connections waiting for their request is taken, the oldest of them
    // ends (a client of ours sends its request at once, and those of others end after
    // 5 s anyway); none of them gets a tunnel without the proxy's secret.
    int waitingSessions() const {
        int waiting = 0;
        for (QObject* child : children()) {
            const auto* session = dynamic_cast<const Session*>(child);
            if (session && session->awaitingClient()) ++waiting;
        }
        return waiting;
    }
    void endOneIdle() {
        for (QObject* child : children()) {
            auto* session = dynamic_cast<Session*>(child);
            if (session && session->awaitingClient()) return session->end();
        }
    }

    std::shared_ptr<ProxyVerdicts> verdicts_;
};

GuardedProxy::GuardedProxy(FetchGuard guard, qint64 maxAnswerBytes)
    : server_(std::make_unique<Server>(std::move(guard), maxAnswerBytes)) {
    if (!server_->listen(QHostAddress::LocalHost, 0))
        throw Error(QStringLiteral("could not open a local proxy: %1").arg(server_->errorString()));
}

GuardedProxy::~GuardedProxy() = default;

quint16 GuardedProxy::port() const {
    return server_->serverPort();
}

QString GuardedProxy::url() const {
    return QStringLiteral("http://%1:%2@127.0.0.1:%3")
        .arg(QString::fromLatin1(server_->verdicts_->user), QString::fromLatin1(server_->verdicts_->password))
        .arg(port());
}

std::optional<URLPolicy::Reason> GuardedProxy::refusal() const {
    return server_->verdicts_->refusal;
}

std::optional<QString> GuardedProxy::unresolvedHost() const {
    return server_->verdicts_->unresolvedHost;
}

std::optional<ResponseMeter::Overrun> GuardedProxy::overrun() const {
    return server_->verdicts_->overrun;
}

}  // namespace qn
