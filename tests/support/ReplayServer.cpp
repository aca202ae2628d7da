/*
 * Plays scripted HTTP answers to clients on the loopback address, with timed pauses and
 * deliberately broken endings. Incoming bytes gather in a connection's inbox until one request is
 * whole; it is then recorded, an answer is chosen, and the head and the chunks are written in
 * turn. A connection handles one answer at a time: while `answering` is set, further bytes wait in
 * the inbox, and finishing the answer resumes the parsing. The callbacks share their state without
 * locks because they run in one thread's event loop.
 */
#include "support/ReplayServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include "support/TestEnv.h"

namespace qn::test {

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    // Only the wanted name is lowered, since onReadyRead() has already stored the received names
    // in lower case.
    const QByteArray lower = name.toLower();
    for (const auto& [key, value] : headers) {
        if (key == lower) return value;
    }
    return std::nullopt;
}

QJsonObject RecordedRequest::json() const { return QJsonDocument::fromJson(body).object(); }

ReplayResponse ReplayResponse::eventStream(const QByteArray& body, int chunkSize, int pauseMs) {
    ReplayResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    // The step must stay positive or the loop below would not advance. An empty body gives no
    // chunks. With 10 bytes and a chunk size of 4 the pieces are 4, 4 and 2 bytes, the first
    // without a pause.
    if (chunkSize <= 0) chunkSize = static_cast<int>(std::max<qsizetype>(body.size(), 1));
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        r.chunks.append({body.mid(at, chunkSize), at == 0 ? 0 : pauseMs});
    }
    return r;
}

ReplayResponse ReplayResponse::withStatus(int status, const QByteArray& body, const QByteArray& contentType) {
    ReplayResponse r;
    r.status = status;
    r.framing = Framing::contentLength;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    if (!body.isEmpty()) r.chunks.append({body, 0});
    return r;
}

// With chunks of 4, 4 and 2 bytes, cutAfter(6) keeps 4 and 2 bytes and drops the third; kept
// chunks keep their pauses. A limit beyond the body keeps all of it, but the connection is still
// dropped at the end.
ReplayResponse& ReplayResponse::cutAfter(qsizetype bytes) {
    QList<ReplayChunk> kept;
    qsizetype left = bytes;
    for (const ReplayChunk& chunk : chunks) {
        if (left <= 0) break;
        kept.append({chunk.bytes.left(left), chunk.pauseMs});
        left -= chunk.bytes.size();
    }
    chunks = kept;
    ending = Ending::cut;
    return *this;
}

ReplayResponse& ReplayResponse::holdOpen() {
    ending = Ending::holdOpen;
    return *this;
}

ReplayResponse& ReplayResponse::header(const QByteArray& name, const QByteArray& value) {
    headers.append(qMakePair(name, value));
    return *this;
}

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 529: return "Overloaded";
    default: return "Status";
    }
}

}  // namespace

// Kept alive by every callback that uses it; `closed` tells them the client is gone
// (a write can find that out and drop the connection at any moment).
struct ReplayServer::Connection {
    QTcpSocket* socket = nullptr;
    // Received bytes not yet parsed; may already hold the start of a following request.
    QByteArray inbox;
    // Set from the choice of an answer until it has ended. It holds back the next request and lets
    // the disconnect handler tell an aborted answer from an idle close.
    std::optional<ReplayResponse> answering;
    qsizetype nextChunk = 0;
    bool closed = false;
};

ReplayServer::ReplayServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ReplayServer::onNewConnection);
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("ReplayServer: cannot listen on 127.0.0.1");
}

ReplayServer::ReplayServer(quint16 fixedPort, QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ReplayServer::onNewConnection);
    server_.listen(QHostAddress::LocalHost, fixedPort);
}

bool ReplayServer::isListening() const { return server_.isListening(); }

ReplayServer::~ReplayServer() {
    server_.close();
    const QList<ConnectionPtr> open = connections_;
    connections_.clear();
    // `closed` is set and the signals are disconnected before abort(), which emits disconnected()
    // at once: that handler would otherwise count an abort and schedule a second deletion of the
    // socket.
    for (const ConnectionPtr& c : open) {
        c->closed = true;
        c->socket->disconnect(this);
        c->socket->abort();
        delete c->socket;  // takes its pending timers with it
        c->socket = nullptr;
    }
}

quint16 ReplayServer::port() const { return server_.serverPort(); }

QUrl ReplayServer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())); }

void ReplayServer::enqueue(ReplayResponse response) { queue_.push_back(std::move(response)); }

void ReplayServer::setHandler(std::function<ReplayResponse(const RecordedRequest&)> handler) {
    handler_ = std::move(handler);
}

// `count` is the total since the server was made, not the number of further requests.
bool ReplayServer::waitForRequests(int count, int timeoutMs) const {
    return waitUntil([&] { return requests_.size() >= count; }, timeoutMs);
}

QByteArray ReplayServer::dataFile(const QString& relativePath) {
    QFile file(sourcePath(relativePath));
    if (!file.open(QIODevice::ReadOnly)) qFatal("ReplayServer: missing data file %s", qPrintable(relativePath));
    return file.readAll();
}

void ReplayServer::onNewConnection() {
    // One signal can stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Turns off the delay that would merge small writes, so that chunks leave separately.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        connections_.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            if (c->closed) return;
            c->closed = true;
            // A client leaving a held-open answer counts too, since that answer never ends. A cut
            // answer does not, because finishAnswer() clears it before it disconnects.
            if (c->answering) ++abortedByClient_;
            connections_.removeOne(c);
            // Deleted later because this runs inside a signal of the socket itself.
            c->socket->deleteLater();
        });
    }
}

void ReplayServer::onReadyRead(ConnectionPtr c) {
    if (c->closed) return;
    c->inbox.append(c->socket->readAll());
    // Several requests may have arrived together. An answer without pauses can be finished when
    // answer() returns, and the loop then goes on to the next request; otherwise it stops here.
    while (!c->closed && !c->answering) {
        const qsizetype headEnd = c->inbox.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        RecordedRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = c->inbox.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append(qMakePair(name, value));
            if (name == "content-length") length = value.toLongLong();
        }
        // Nothing has been taken from the inbox yet, so the head is simply parsed again when more
        // bytes arrive. With the head ending at 60 and a length of 10, 74 bytes are needed.
        if (c->inbox.size() < headEnd + 4 + length) return;  // body not complete yet
        request.body = c->inbox.mid(headEnd + 4, length);
        // Must come before the answer: finishing it can call onReadyRead() again, which would find
        // the same request a second time.
        c->inbox.remove(0, headEnd + 4 + length);
        requests_.append(request);

        ReplayResponse response;
        if (!queue_.empty()) {
            response = std::move(queue_.front());
            queue_.pop_front();
        } else if (handler_) {
            response = handler_(request);
        } else {
            response = ReplayResponse::withStatus(404, R"({"error":"no scripted answer"})");
        }
        answer(c, std::move(response));
        Q_EMIT requestReceived();
    }
}

void ReplayServer::answer(ConnectionPtr c, ReplayResponse response) {
    // Read before the move below empties `response`.
    const int headPauseMs = response.headPauseMs;
    // Set before the head pause, so that a request arriving meanwhile waits and a client leaving
    // meanwhile counts as an abort.
    c->answering = std::move(response);
    c->nextChunk = 0;
    auto start = [this, c] {
        if (c->closed) return;
        writeHead(c);
        writeNext(c);
    };
    if (headPauseMs > 0) {
        // With the socket as its context, the timer is dropped when the socket is deleted, so the
        // callback cannot run after the server is gone.
        QTimer::singleShot(headPauseMs, c->socket, start);
    } else {
        start();
    }
}

void ReplayServer::writeHead(const ConnectionPtr& c) {
    const ReplayResponse& response = *c->answering;
    qsizetype total = 0;
    for (const ReplayChunk& chunk : response.chunks) total += chunk.bytes.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.framing == ReplayResponse::Framing::chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        // A body that does not end announces one byte more than it will ever send.
        const qsizetype announced = total + (response.ending == ReplayResponse::Ending::complete ? 0 : 1);
        // Chunks of 4, 4 and 2 bytes announce 10 when complete, and 11 when cut or held open.
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    head += response.ending == ReplayResponse::Ending::complete ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    c->socket->write(head);
}

// A chunk without a pause is written within this call, which then calls itself for the next one; a
// pause returns to the event loop first.
void ReplayServer::writeNext(ConnectionPtr c) {
    if (c->closed) return;
    if (c->nextChunk >= c->answering->chunks.size()) {
        finishAnswer(c);
        return;
    }
    auto write = [this, c] {
        if (c->closed) return;
        ReplayResponse& r = *c->answering;
        const ReplayChunk chunk = r.chunks[c->nextChunk++];
        const bool last = c->nextChunk == r.chunks.size();
        if (r.framing == ReplayResponse::Framing::chunked) {
            // The last chunk of a cut body announces one byte more than it holds, so the
            // client is left inside a chunk.
            const bool cutHere = last && r.ending == ReplayResponse::Ending::cut;
            // Sizes are in hexadecimal: a 10-byte chunk is announced as "a", but as "b" when it is
            // the last of a cut body, and then without the closing line break.
            const qsizetype announced = chunk.bytes.size() + (cutHere ? 1 : 0);
            c->socket->write(QByteArray::number(announced, 16) + "\r\n" + chunk.bytes + (cutHere ? "" : "\r\n"));
        } else {
            c->socket->write(chunk.bytes);
        }
        if (c->closed) return;
        // Hands the piece to the system now rather than letting it gather with the next one.
        c->socket->flush();
        writeNext(c);
    };
    const int pauseMs = c->answering->chunks[c->nextChunk].pauseMs;
    if (pauseMs > 0) {
        QTimer::singleShot(pauseMs, c->socket, write);
    } else {
        write();
    }
}

void ReplayServer::finishAnswer(ConnectionPtr c) {
    if (c->closed) return;
    const ReplayResponse::Ending ending = c->answering->ending;
    const bool chunked = c->answering->framing == ReplayResponse::Framing::chunked;
    // `answering` stays set, so nothing more is parsed on this connection.
    if (ending == ReplayResponse::Ending::holdOpen) return;
    if (ending == ReplayResponse::Ending::cut) {
        // Cleared first so that the disconnect is not counted as the client's.
        // disconnectFromHost() still sends the buffered bytes, which abort() would discard.
        c->answering.reset();
        c->socket->disconnectFromHost();
        return;
    }
    // The chunk of size zero marks the proper end of a chunked body.
    if (chunked) c->socket->write("0\r\n\r\n");
    if (c->closed) return;
    c->socket->flush();
    if (c->closed) return;
    c->answering.reset();
    // Bytes that came in during the answer have already been read from the socket and may bring no
    // further readyRead, so parsing is resumed here.
    if (!c->inbox.isEmpty()) onReadyRead(c);
}

}  // namespace qn::test
