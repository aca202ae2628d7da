#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <memory>

#include "core/Cancel.h"
#include "core/Error.h"
#include "net/HttpClient.h"

class QIODevice;

namespace qn {

// Bounds of one exchange beyond the request's own transfer timeout.
struct HttpOptions {
    // The body may hold at most this many (decoded) bytes; -1: no cap. A longer one is a
    // ResponseBoundError with `tooLargeText` (or "the response is larger than N").
    qint64 maxBytes = -1;
    QString tooLargeText;
    // The whole exchange, head and body, fails after this long; 0: no deadline.
    int deadlineMs = 0;
    // The exchange fails after this long without a byte from the server; 0: the
    // request's transferTimeout() (0 there too: no bound).
    int noProgressMs = 0;
};

// One HTTP exchange whose reply body is read as it arrives, through the program's HTTP
// client (net/HttpClient.h: its bounds, its connections).
//
//   auto http = co_await HttpStream::send("POST", request, body, cancel);
//   if (http->statusCode() != 200) ...
//   while (true) { QByteArray chunk = co_await http->read(); if (chunk.isEmpty()) break; ... }
//
// The request gives the URL and the headers (raw headers and those set with setHeader);
// its transferTimeout() bounds the time without a byte. Cancelling the token aborts the
// transfer at once (from any thread); the pending or next call then throws
// CancelledError. Destroying the stream aborts an unfinished transfer. Use it on the
// thread that sent it.
//
// A redirect is not followed: its 3xx status is the answer, and the request's headers
// (keys among them) go nowhere else.
//
// At most kReadBufferBytes of the body wait for the reader; the connection is read no
// further until the caller reads. A body cut short (before its announced length or its
// chunked end), one whose content coding does not decode to its end, or one longer than
// the cap is a TransportError, never a clean end.
class HttpStream {
public:
    static constexpr qint64 kReadBufferBytes = HttpTransfer::kReadBufferBytes;

    // Sends the request and waits for the reply's head (status line and headers).
    // Throws TransportError when no reply came, and CancelledError.
    static QCoro::Task<std::unique_ptr<HttpStream>> send(QByteArray verb, QNetworkRequest request, QByteArray body,
                                                         CancelToken cancel, HttpOptions options = {});
    // The same with the body read from `body` while it is sent (a file is never held
    // in memory whole). The stream owns the device until the transfer ends. Without a
    // "Content-Length" in `request`, the size of a random-access device is sent as it.
    static QCoro::Task<std::unique_ptr<HttpStream>> send(QByteArray verb, QNetworkRequest request,
                                                         std::unique_ptr<QIODevice> body, CancelToken cancel,
                                                         HttpOptions options = {});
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
    explicit HttpStream(std::unique_ptr<HttpTransfer> transfer);
    static HttpCall callOf(QByteArray verb, const QNetworkRequest& request, const HttpOptions& options);

    std::unique_ptr<HttpTransfer> transfer_;
};

}  // namespace qn
