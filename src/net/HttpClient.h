#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "core/Cancel.h"
#include "core/Error.h"
#include "core/TestSeams.h"

class QIODevice;

namespace qn {

// A transfer that failed before its reply was complete: no connection, a dropped
// connection, a timeout, an answer that passed a bound. The message is fit to show a user
// ("Network error: ...") and never holds the request's query or credentials.
class TransportError : public Error {
public:
    // What failed, for callers that word a failure their own way.
    enum class Code {
        hostNotFound,       // the name did not resolve
        connectionRefused,  // no connection (refused, unreachable, or an address not admitted)
        timedOut,           // the deadline or the bound on silence passed
        connectionClosed,   // the connection ended before the whole reply
        tlsFailed,          // the secure connection could not be made
        protocol,           // the answer broke HTTP or passed a bound
        badRequest,         // the request could not be sent as given
        other,
    };
    TransportError(const QString& message, Code code) : Error(message), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// An answer that passed a bound of its call: a body longer than the call's cap (the
// call's own text), a head too long or with too many lines, a content coding that could
// not be decoded. The text names the bound.
class ResponseBoundError : public TransportError {
public:
    enum class Bound { body, head, framing, coding };
    ResponseBoundError(Bound bound, const QString& message)
        : TransportError(message, Code::protocol), bound_(bound) {}
    Bound bound() const noexcept { return bound_; }

private:
    Bound bound_;
};

// A connection the call's address rule did not admit (HttpCall::admitAddress).
class AddressNotAdmittedError : public TransportError {
public:
    AddressNotAdmittedError(const QString& message, QHostAddress address, int port)
        : TransportError(message, Code::connectionRefused), address_(std::move(address)), port_(port) {}
    const QHostAddress& address() const noexcept { return address_; }
    int port() const noexcept { return port_; }

private:
    QHostAddress address_;
    int port_;
};

// One HTTP request as the client sends it, with the bounds on its answer.
struct HttpCall {
    QByteArray verb = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Instead of `body`: read while the request goes out (never held whole), owned by the
    // transfer; `bodySize` bytes of it (-1: a random-access device's size, else sent
    // chunked).
    std::unique_ptr<QIODevice> bodyDevice;
    qint64 bodySize = -1;

    // The decoded body may hold at most this many bytes (-1: no cap); a longer one ends
    // the transfer with `tooLargeText` (or "the response is larger than N bytes").
    qint64 maxBodyBytes = -1;
    QString tooLargeText;
    // The whole call (head and body) fails after this long; 0: no deadline.
    int deadlineMs = 0;
    // The call fails after this long without a byte from the server (a transfer paused
    // for a reader that takes nothing is silent too); 0: no bound.
    int noProgressMs = 0;

    // Judges the exact address every connection of the call goes to, a new one or one
    // reused: false refuses it (AddressNotAdmittedError). Empty: every address.
    std::function<bool(const QHostAddress& address, int port)> admitAddress;
    // When not empty: the addresses the URL's host is reached at (looked up by the
    // caller), instead of asking the resolver.
    QList<QHostAddress> hostAddresses;
};

// The program's HTTP client: one libcurl multi handle per thread, driven by that
// thread's event loop (socket notifiers and a timer), so connections to a service are
// reused and no thread of ours ever blocks on the network. Every request goes through it.
//
//   auto transfer = co_await HttpTransfer::start(std::move(call), cancel);  // waits for the head
//   while (true) { QByteArray chunk = co_await transfer->read(); if (chunk.isEmpty()) break; ... }
//
// What a server sends is bounded by the client's own parser: a header line of at most
// 100 KiB, a head of at most kMaxHeadBytes in kMaxHeaderLines lines (interim answers and
// trailers counted too), chunk framing checked, a body cut short an error (its
// Content-Length or its chunked end missing). The body is decoded (gzip, every member of
// it, and deflate) and its decoded bytes are counted against the call's cap as they
// arrive; a coding that cannot be decoded to its end (bytes after a deflate stream, a
// stream cut short) is an error. Every byte the connection receives for the answer is
// counted too (TLS records, HTTP/2 frames and padding and control frames, chunk framing,
// head, body as sent; a connection carries one transfer at a time): the whole may pass
// the body's cap by a fixed slack, and what is not head or body may outgrow them by no
// more than that slack (a framing ResponseBoundError; the connection is not used again). At most kReadBufferBytes of the body wait for the reader; the
// transfer pauses until the reader takes them. The URL's host is looked up on a thread
// that nobody waits for (unless HttpCall::hostAddresses are given): a cancel or a
// deadline ends the call at once.
//
// A redirect is not followed: its 3xx status is the answer. Proxies from the environment
// are not used. Cancelling the token ends the transfer at once (from any thread); the
// pending or next call then throws CancelledError. Destroying the transfer ends it. Use
// it on the thread that started it (which needs an event loop).
class HttpTransfer {
public:
    static constexpr qint64 kReadBufferBytes = 256 * 1024;
    static constexpr qint64 kMaxHeadBytes = 300 * 1024;
    static constexpr int kMaxHeaderLines = 1000;

    // Sends the call and waits for the answer's head. Throws TransportError (and its
    // kinds above) when no answer came, CancelledError.
    static QCoro::Task<std::unique_ptr<HttpTransfer>> start(HttpCall call, CancelToken cancel);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    int statusCode() const;
    // The header's value (several fields of the name joined by ", "); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;

    // The next bytes of the (decoded) body as they arrive; an empty array once the body
    // has ended. Bytes received before a failure are returned first, then the error is
    // thrown.
    QCoro::Task<QByteArray> read();
    // The rest of the (decoded) body, whole: its pieces are appended to one buffer as the
    // library hands them over, without a pause for the reader (the call's cap and every
    // other bound stay). `expectedBytes` (the body's length when known) is reserved at
    // once, never past the cap. Throws as read() does, bytes received before a failure
    // dropped; an empty array when the transfer was aborted.
    QCoro::Task<QByteArray> readAll(qint64 expectedBytes = -1);
    // Stops the transfer; further reads return the end of the body.
    void abort();

#ifdef QN_TEST_SEAMS
    // Tests: certificates are checked against this file of CA certificates alone (empty:
    // the system's).
    static void trustOnlyForTests(const QString& caFile);
#endif

    struct State;

private:
    explicit HttpTransfer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The URL without user, query and fragment: what an error message may show of it.
QString displayedUrl(const QUrl& url);

}  // namespace qn
