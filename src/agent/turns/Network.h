#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QByteArrayView>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/Cancel.h"
#include "core/Error.h"
#include "net/HttpClient.h"

namespace qn {

// A header of `call` (its first field of that name, compared without case); nothing
// when the call has none.
std::optional<QByteArray> headerOf(const HttpCall& call, QByteArrayView name);

// One HTTP exchange whose reply body is read as it arrives, through the program's HTTP
// client (net/HttpClient.h: its bounds, its connections).
//
//   HttpCall call;  // verb, URL, headers, body (or a device read while it is sent), bounds
//   auto http = co_await HttpStream::send(std::move(call), cancel);
//   if (http->statusCode() != 200) ...
//   while (true) { QByteArray chunk = co_await http->read(); if (chunk.isEmpty()) break; ... }
//
// The call gives the request and the bounds of its answer (net/HttpClient.h: a cap on
// the body, a deadline, the time without a byte). Cancelling the token aborts the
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

    // Sends the call and waits for the reply's head (status line and headers). A body
    // device is owned by the stream until the transfer ends (a file is never held in
    // memory whole). Throws TransportError when no reply came, and CancelledError.
    static QCoro::Task<std::unique_ptr<HttpStream>> send(HttpCall call, CancelToken cancel);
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

    std::unique_ptr<HttpTransfer> transfer_;
};

}  // namespace qn
