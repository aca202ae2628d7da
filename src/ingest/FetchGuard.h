#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/Cancel.h"
#include "core/Error.h"
#include "ingest/URLPolicy.h"

namespace qn {

// A fetch refused by the guard: the URL policy's reason, for the address itself, for
// a redirect target, or for an address the host name resolves to.
class URLRefusedError : public Error {
public:
    explicit URLRefusedError(URLPolicy::Reason reason)
        : Error(QStringLiteral("refused: ") + reason.description()), reason_(std::move(reason)) {}
    const URLPolicy::Reason& reason() const noexcept { return reason_; }

private:
    URLPolicy::Reason reason_;
};

// A body larger than the fetch allows (the text the caller chose, FetchOptions), a
// response whose head, framing or coding passes a bound of the HTTP client (the text
// names it), or a redirect chain that is too long.
class FetchLimitError : public Error {
public:
    using Error::Error;
};

// How one guarded GET is made.
struct FetchOptions {
    QByteArray userAgent;                       // "User-Agent" header; empty: none
    int timeoutMs = 60'000;                     // the transfer fails after this long without progress
    int deadlineMs = 60'000;                    // the whole fetch, redirects included, fails after this long
    qint64 maxBytes = 32 * 1024 * 1024;         // a longer body stops the fetch
    QString tooLargeText = QStringLiteral("the response is larger than 32 MiB");
    int maxRedirects = 10;
    bool followRedirects = true;                // false: a redirect is the answer
};

// The answer of a guarded GET (after redirects).
struct FetchResponse {
    bool isHttp = false;
    int status = 0;
    QByteArray contentType;  // the "Content-Type" header as sent, empty when missing
    QByteArray body;
    QUrl finalURL;
};

class CancelDeadline;
class FetchGuard;
class HttpTransfer;

// The answer of a guarded GET whose body is read as it arrives (FetchGuard::open): the
// head is there, the body comes piece by piece. Destroying it ends the transfer. Use it on
// the thread that opened it.
class FetchStream {
public:
    ~FetchStream();
    FetchStream(const FetchStream&) = delete;
    FetchStream& operator=(const FetchStream&) = delete;

    // The head, with an empty body.
    const FetchResponse& head() const { return head_; }
    // The next piece of the (decoded) body as it arrives; an empty array once the body has
    // ended whole. Throws as FetchGuard::get does: FetchLimitError (the body's cap with
    // the caller's text, another bound of the HTTP client), TransportError (a body cut
    // short, a reset, "the request timed out" at the fetch's deadline), CancelledError.
    QCoro::Task<QByteArray> read();

private:
    friend class FetchGuard;
    FetchStream();
    QCoro::Task<QByteArray> readAll();
    [[noreturn]] void rethrowAsFetch(std::exception_ptr failure) const;

    FetchResponse head_;
    qint64 expectedBytes_ = -1;  // the body's length when the head gives it
    std::unique_ptr<CancelDeadline> deadline_;
    CancelToken caller_;
    std::unique_ptr<FetchGuard> guard_;
    std::unique_ptr<HttpTransfer> transfer_;
};

// Resolves a host name to the addresses it names; an empty list when it names none.
// Runs on the calling thread's event loop; throws CancelledError once `cancel` fires.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host, CancelToken cancel)>;

// Web requests to addresses a user or a model handed in. Before each request (the
// first and every redirect) the address must pass the URL policy; then the host name is
// resolved and every address it names must be a public one, as
// URLPolicy::addressRefusal judges it with this machine's own addresses (read afresh
// off the calling thread when the last reading is a few seconds old). "localhost." and
// names under "localhost" are refused without asking the resolver. The connection goes
// to the addresses that were checked, and the HTTP client judges the exact address of
// every connection the request makes or reuses once more. Redirects (301, 302, 303, 307,
// 308) are followed by the guard, at most `maxRedirects` of them; the whole fetch ends
// with "the request timed out" after `deadlineMs`.
//
// Everything a server sends is bounded by the HTTP client's own parser
// (net/HttpClient.h: head lines, header count and size, chunk framing); the body is
// decoded and its decoded bytes are counted against `maxBytes` as they arrive: a longer
// body ends the fetch with the caller's text. Every way a fetch ends, its transfer ends
// with it.
//
// A value; `check` and `get` copy the guard into their own work, so a temporary guard
// may start them. They run on the calling thread (which needs an event loop).
class FetchGuard {
public:
    // The system's resolver; every local address refused.
    FetchGuard() = default;

    // For the replay servers of tests: loopback addresses pass on `port` only; every
    // other rule, and loopback on every other port, stays.
    static FetchGuard permittingLoopbackPort(quint16 port);
    // For services whose address the user configured (the map services): every address
    // is reached, only the scheme must be http or https; the bounds on what comes back
    // stay.
    static FetchGuard anyAddress();
    // For tests: host names resolved by `resolver` instead of the system's resolver.
    FetchGuard withResolver(HostResolver resolver) const;

    // The system's resolver (net/HostLookup, on a thread of its own that nobody waits
    // for); a cancel abandons the lookup at once.
    static QCoro::Task<QList<QHostAddress>> systemLookup(QString host, CancelToken cancel);

    // The reason to refuse the URL itself (scheme, literal address, "localhost"
    // names), without resolving anything; nothing when it may go on to the resolver.
    std::optional<URLPolicy::Reason> urlRefusal(const QUrl& url) const;
    // The reason to refuse one resolved address reached on `port`, or nothing (this
    // machine's addresses as last read).
    std::optional<URLPolicy::Reason> addressRefusal(const QHostAddress& address, int port) const;
    // Throws URLRefusedError when the URL or any address of its host is refused;
    // TransportError when the host name cannot be resolved; CancelledError.
    QCoro::Task<void> check(QUrl url, CancelToken cancel = CancelToken()) const;
    // The addresses of `host` (a name or an address literal), looked up once, each of
    // them allowed on `port`: the only addresses a connection to that host may go to.
    // Throws as `check` does.
    QCoro::Task<QList<QHostAddress>> admittedAddresses(QString host, int port,
                                                       CancelToken cancel = CancelToken()) const;

    // One guarded GET. Throws URLRefusedError, FetchLimitError, TransportError,
    // CancelledError. Any HTTP status is an answer (the caller judges it).
    QCoro::Task<FetchResponse> get(QUrl url, FetchOptions options, CancelToken cancel = CancelToken()) const;
    // The same GET up to the answer's head (redirects followed); its body is read from
    // the stream as it arrives, within the same bounds and the same deadline. Throws as
    // `get` does.
    QCoro::Task<std::unique_ptr<FetchStream>> open(QUrl url, FetchOptions options,
                                                   CancelToken cancel = CancelToken()) const;

private:
    static QCoro::Task<void> checkWith(FetchGuard guard, QUrl url, CancelToken cancel);
    static QCoro::Task<QList<QHostAddress>> admittedWith(FetchGuard guard, QString host, int port, CancelToken cancel);
    static QCoro::Task<FetchResponse> getWith(FetchGuard guard, QUrl url, FetchOptions options, CancelToken cancel);
    static QCoro::Task<std::unique_ptr<FetchStream>> openWith(FetchGuard guard, QUrl url, FetchOptions options,
                                                              CancelToken cancel);
    bool permitsLoopbackOn(const QUrl& url) const;

    std::optional<quint16> loopbackPort_;
    bool anyAddress_ = false;
    HostResolver resolver_;  // empty: systemLookup
};

}  // namespace qn
