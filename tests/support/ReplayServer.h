#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace qn::test {

// One request as the replay server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;  // with the query, as sent
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, in order
    QByteArray body;

    // The first header of that name (any case), or nothing.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The body parsed as a JSON object (empty when it is not one).
    QJsonObject json() const;
};

// One piece of the body: written after `pauseMs` as one write (one HTTP chunk when the
// answer is chunked).
struct ReplayChunk {
    QByteArray bytes;
    int pauseMs = 0;
};

// A scripted answer.
struct ReplayResponse {
    enum class Framing { chunked, contentLength };
    enum class Ending {
        complete,  // the body ends properly
        cut,       // the connection is dropped after the last chunk, mid-body
        holdOpen,  // the body never ends: the connection stays open until the client goes
    };

    int status = 200;
    int headPauseMs = 0;  // wait before the status line
    QList<QPair<QByteArray, QByteArray>> headers;  // besides the framing headers
    QList<ReplayChunk> chunks;
    Framing framing = Framing::chunked;
    Ending ending = Ending::complete;

    // A "text/event-stream" body cut into pieces of `chunkSize` bytes (0: one piece),
    // each written `pauseMs` after the one before.
    static ReplayResponse eventStream(const QByteArray& body, int chunkSize = 0, int pauseMs = 0);
    // A whole body with the given status and content type, sent with Content-Length.
    static ReplayResponse withStatus(int status, const QByteArray& body,
                                     const QByteArray& contentType = "application/json");

    // Keeps only the first `bytes` bytes of the body and then drops the connection.
    ReplayResponse& cutAfter(qsizetype bytes);
    // Writes every chunk, then keeps the connection open without ending the body.
    ReplayResponse& holdOpen();
    ReplayResponse& header(const QByteArray& name, const QByteArray& value);
};

// A real HTTP/1.1 server on 127.0.0.1 at a random port that records every request and
// answers it from a script: queued answers in order, else a handler, else 404. Keeps
// connections alive between requests. Lives on the thread that made it; its work
// runs in that thread's event loop.
class ReplayServer : public QObject {
    Q_OBJECT
public:
    explicit ReplayServer(QObject* parent = nullptr);
    // On a fixed port of 127.0.0.1, for addresses a program treats specially; the port
    // may be taken by something else on the machine: isListening() tells.
    explicit ReplayServer(quint16 fixedPort, QObject* parent = nullptr);
    ~ReplayServer() override;

    quint16 port() const;
    bool isListening() const;
    // "http://127.0.0.1:<port>"
    QUrl baseUrl() const;

    // Answers the next request that finds no earlier queued answer.
    void enqueue(ReplayResponse response);
    // Answers requests when the queue is empty.
    void setHandler(std::function<ReplayResponse(const RecordedRequest&)> handler);

    const QList<RecordedRequest>& requests() const { return requests_; }
    // Connections the client closed or aborted while an answer was still being sent.
    int abortedByClient() const { return abortedByClient_; }
    // Spins the event loop until `count` requests were received.
    bool waitForRequests(int count, int timeoutMs = 10000) const;

    // Reads a test data file (path relative to the source tree).
    static QByteArray dataFile(const QString& relativePath);

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    void onNewConnection();
    void onReadyRead(ConnectionPtr c);
    void answer(ConnectionPtr c, ReplayResponse response);
    void writeHead(const ConnectionPtr& c);
    void writeNext(ConnectionPtr c);
    void finishAnswer(ConnectionPtr c);

    QTcpServer server_;
    std::deque<ReplayResponse> queue_;
    std::function<ReplayResponse(const RecordedRequest&)> handler_;
    QList<RecordedRequest> requests_;
    QList<ConnectionPtr> connections_;
    int abortedByClient_ = 0;
};

}  // namespace qn::test
