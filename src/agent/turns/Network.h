#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/Cancel.h"
#include "core/Error.h"
#include "core/NetworkManager.h"

class QIODevice;
class QNetworkAccessManager;

namespace qn {

// A transfer that failed before its reply was complete: no connection, a dropped
// connection, a timeout. The message is fit to show a user ("Network error: ...") and
// never holds the request's query or credentials.
class TransportError : public Error {
public:
    TransportError(const QString& message, QNetworkReply::NetworkError code)
        : Error(message), code_(code) {}
    QNetworkReply::NetworkError code() const noexcept { return code_; }

private:
    QNetworkReply::NetworkError code_;
};

// One HTTP exchange whose reply body is read as it arrives.
//
//   auto http = co_await HttpStream::send("POST", request, body, cancel);
//   if (http->statusCode() != 200) ...
//   while (true) { QByteArray chunk = co_await http->read(); if (chunk.isEmpty()) break; ... }
//
// Cancelling the token aborts the transfer at once (from any thread); the pending or
// next call then throws CancelledError. Destroying the stream aborts an unfinished
// transfer. Use it on the thread that sent it.
//
// A redirect is not followed: its 3xx status is the answer, and the request's headers
// (keys among them) go nowhere else.
//
// Qt holds at most kReadBufferBytes of the body that has not been read yet; the
// connection is read no further until the caller reads. A caller that stops at a size
// cap has thus received at most the cap and one buffer when it aborts.
//
// A body cut short is a TransportError, never a clean end: when the reply announces
// its length (Content-Length, no content coding), the bytes are counted, since Qt may
// report a connection the server closed early as a finished reply. A chunked body has
// no length to count against; there only Qt's own error tells a cut apart.
class HttpStream {
public:
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    // Sends the request through this thread's manager and waits for the reply's head
    // (status line and headers). Throws TransportError when no reply came, and
    // CancelledError.
    static QCoro::Task<std::unique_ptr<HttpStream>> send(QByteArray verb, QNetworkRequest request,
                                                         QByteArray body, CancelToken cancel);
    // The same through `manager` (which outlives the stream), for requests that need a
    // manager of their own (a proxy).
    static QCoro::Task<std::unique_ptr<HttpStream>> send(QNetworkAccessManager& manager, QByteArray verb,
                                                         QNetworkRequest request, QByteArray body, CancelToken cancel);
    // The same with the body read from `body` while it is sent (a file is never held
    // in memory whole). The stream owns the device until the transfer ends. Without a
    // "Content-Length" in `request`, the size of a random-access device is sent as it.
    static QCoro::Task<std::unique_ptr<HttpStream>> send(QByteArray verb, QNetworkRequest request,
                                                         std::unique_ptr<QIODevice> body, CancelToken cancel);
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // False when the reply is not an HTTP response (no status code).
    bool isHttp() const;
    // The HTTP status, 0 when not an HTTP response.
    int statusCode() const;
    QByteArray header(const QByteArray& name) const;

    // The next bytes of the body as they arrive; an empty array once the body has
    // ended. Bytes received before a dropped connection are returned first, then
    // TransportError is thrown.
    QCoro::Task<QByteArray> read();
    // The rest of the body.
    QCoro::Task<QByteArray> readAll();

    // Stops the transfer; further reads return the end of the body.
    void abort();

private:
    HttpStream(QNetworkReply* reply, CancelToken cancel, bool bodyMayFollow);
    static QCoro::Task<std::unique_ptr<HttpStream>> awaitHead(std::unique_ptr<HttpStream> stream);
    bool headReady() const;
    void takeAnnouncedLength();
    bool failedInTransfer() const;
    TransportError transportError() const;
    [[noreturn]] void throwCancelled();

    // Null once the manager that made it is gone (a stream may outlive it).
    QPointer<QNetworkReply> reply_;
    CancelToken cancel_;
    std::unique_ptr<CancelScope> scope_;
    bool aborted_ = false;
    bool bodyMayFollow_;                  // false for HEAD
    std::optional<qint64> announced_;     // body length the reply announced, when it can be counted
    qint64 received_ = 0;                 // body bytes handed out so far
};

}  // namespace qn
