/*
 * Fetches a URL over HTTP and, unless the guard admits any address, checks the URL and the
 * addresses of its host at each hop. openWith() drives the sequence: URL check, lookup and address
 * check, request, then either another round for a redirect or a stream handed to the caller.
 * getWith() reads such a stream to its end, while checkWith() stops before any request. The stream
 * keeps the deadline, the caller's token and a copy of the guard, because reading the body still
 * needs them to end in time and to report failures.
 */
#include "ingest/FetchGuard.h"

#include <QMetaObject>
#include <QElapsedTimer>
#include <QObject>
#include <coroutine>
#include <memory>
#include <algorithm>
#include <utility>

#include "core/CancelDeadline.h"
#include "net/HostLookup.h"
#include "net/HttpClient.h"
#include "net/UrlPort.h"

namespace qn {

namespace {

using Reason = URLPolicy::Reason;

// One trailing dot is dropped first, so "LOCALHOST." and "app.localhost" match, while
// "mylocalhost" does not.
bool isLocalhostName(const QString& host) {
    QString h = host.toLower();
    if (h.endsWith(u'.')) h.chop(1);
    return h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"));
}

// Other 3xx statuses, 304 for one, go to the caller as ordinary responses.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One host lookup (net/HostLookup), shared by the waiting coroutine, the lookup's answer
// and a cancel: whichever comes last finds the others' part still there.
struct LookupWait {
    // Stays unset after a cancel; a lookup that found nothing sets an empty list instead.
    std::optional<QList<QHostAddress>> addresses;  // set by the answer
    bool cancelled = false;
    bool done = false;
    std::coroutine_handle<> waiter;

    void finish() {
        done = true;
        // The handle is taken out before the resume, which may run the coroutine to its end. If
        // the answer came before the wait began there is no handle, and await_ready() sees done
        // and does not suspend.
        if (const std::coroutine_handle<> w = std::exchange(waiter, nullptr)) w.resume();
    }
};

// Needs no lock: the coroutine suspends on the same thread on which the queued call runs finish().
// It holds a share of the wait, so the state lasts as long as the awaiter.
class LookupAwaiter {
public:
    explicit LookupAwaiter(std::shared_ptr<LookupWait> wait) : wait_(std::move(wait)) {}
    bool await_ready() const noexcept { return wait_->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait_->waiter = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<LookupWait> wait_;
};

// A QObject deleted from its thread's event loop: the call that resumes the coroutine
// which owns it runs on it.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

// Opens loopback for this one port; the name localhost stays refused, since urlRefusal() and
// admittedWith() test for it separately.
FetchGuard FetchGuard::permittingLoopbackPort(quint16 port) {
    FetchGuard guard;
    guard.loopbackPort_ = port;
    return guard;
}

// Turns off the address rules and, in openWith(), the lookup ahead of the request; urlRefusal()
// still demands http or https and a host.
FetchGuard FetchGuard::anyAddress() {
    FetchGuard guard;
    guard.anyAddress_ = true;
    return guard;
}

// Returns a changed copy, leaving this guard with the resolver it had.
FetchGuard FetchGuard::withResolver(HostResolver resolver) const {
    FetchGuard guard = *this;
    guard.resolver_ = std::move(resolver);
    return guard;
}

bool FetchGuard::permitsLoopbackOn(const QUrl& url) const { return loopbackPort_ && portOf(url) == *loopbackPort_; }

std::optional<Reason> FetchGuard::addressRefusal(const QHostAddress& address, int port) const {
    if (anyAddress_) return std::nullopt;
    // Judges by the latest reading of this machine's addresses, which is why admittedWith()
    // refreshes that reading first.
    return URLPolicy::addressRefusal(address, LocalAddresses::latest(), loopbackPort_ && port == *loopbackPort_);
}

std::optional<Reason> FetchGuard::urlRefusal(const QUrl& url) const {
    if (anyAddress_) {
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return Reason::invalidScheme(scheme);
        if (url.host().isEmpty()) return Reason::missingHost();
        return std::nullopt;
    }
    if (auto reason = URLPolicy::refusal(url)) {
        // Only a loopback reason for a host not spelled "localhost" can be waived, and only on the
        // permitted port; any other reason is returned as it is.
        const bool loopbackLiteral =
            reason->kind() == Reason::Kind::loopbackHost && url.host().toLower() != QLatin1String("localhost");
        if (!(loopbackLiteral && permitsLoopbackOn(url))) return reason;
    }
    // Still needed after the waiver above, which compares with the bare name only: "localhost." or
    // "app.localhost" on the permitted port is stopped here.
    if (isLocalhostName(url.host())) return Reason::loopbackHost();
    return std::nullopt;
}

QCoro::Task<QList<QHostAddress>> FetchGuard::systemLookup(QString host, CancelToken cancel) {
    cancel.throwIfCancelled();
    // Shared rather than local, because a callback of the lookup or the cancel may still hold it
    // when the coroutine has ended.
    auto wait = std::make_shared<LookupWait>();
    // The answer, or a cancel from any thread, resumes the coroutine from `context`'s
    // event loop (never from inside the lookup's own call); once the waiting side has
    // gone, Qt drops it.
    const std::unique_ptr<QObject, DeleteLater> context(new QObject);
    QObject* const receiver = context.get();
    // Both outcomes come through here: a list, even an empty one, is the lookup's answer, and
    // nullopt means cancelled.
    auto settle = [receiver, wait](std::optional<QList<QHostAddress>> addresses) {
        QMetaObject::invokeMethod(
            receiver,
            [wait, addresses = std::move(addresses)] {
                // The first outcome to arrive decides; a later one finds the wait done and changes
                // nothing.
                if (wait->done) return;
                if (addresses) {
                    wait->addresses = *addresses;
                } else {
                    wait->cancelled = true;
                }
                wait->finish();
            },
            Qt::QueuedConnection);
    };
    // Abandoned when the coroutine ends: a lookup still running drops its answer.
    const HostLookup lookup(host, [settle](QList<QHostAddress> addresses) { settle(std::move(addresses)); });
    {
        // The block ends the cancel callback once the wait is over, before the outcome is read.
        const CancelScope onCancel(cancel, [settle] { settle(std::nullopt); });
        LookupAwaiter answered(wait);
        co_await answered;
    }
    if (wait->cancelled) throw CancelledError();
    co_return wait->addresses.value_or(QList<QHostAddress>());
}

// Hands a copy of the guard to a static coroutine. A member coroutine would keep only a pointer to
// this guard, which may be a temporary that is gone when the coroutine resumes.
QCoro::Task<void> FetchGuard::check(QUrl url, CancelToken cancel) const { return checkWith(*this, std::move(url), cancel); }

QCoro::Task<QList<QHostAddress>> FetchGuard::admittedAddresses(QString host, int port, CancelToken cancel) const {
    return admittedWith(*this, std::move(host), port, cancel);
}

QCoro::Task<QList<QHostAddress>> FetchGuard::admittedWith(FetchGuard guard, QString host, int port,
                                                          CancelToken cancel) {
    // Tested before any lookup, so what a resolver would answer for such a name does not matter.
    if (!guard.anyAddress_ && isLocalhostName(host)) throw URLRefusedError(Reason::loopbackHost());
    QHostAddress literal;
    QList<QHostAddress> addresses;
    // Succeeds for an IP literal, which skips the lookup but not the address check below.
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        const HostResolver resolve = guard.resolver_ ? guard.resolver_ : HostResolver(&FetchGuard::systemLookup);
        auto lookup = resolve(host, cancel);
        addresses = co_await std::move(lookup);
        cancel.throwIfCancelled();
        if (addresses.isEmpty())
            throw TransportError(QStringLiteral("Network error: could not resolve the host %1").arg(host),
                                 TransportError::Code::hostNotFound);
    }
    auto reading = LocalAddresses::refresh();  // this machine's own addresses are refused too
    // Has to finish before the loop, which compares with the refreshed reading; a cancel during
    // the wait is caught right after it.
    co_await std::move(reading);
    cancel.throwIfCancelled();
    // One refused address refuses the whole host: a name with a public and a private address
    // throws instead of going on with the public one.
    for (const QHostAddress& address : addresses)
        if (auto reason = guard.addressRefusal(address, port)) throw URLRefusedError(*reason);
    co_return addresses;
}

// Applies the URL rules first, so a refused URL causes no lookup.
QCoro::Task<void> FetchGuard::checkWith(FetchGuard guard, QUrl url, CancelToken cancel) {
    if (auto reason = guard.urlRefusal(url)) throw URLRefusedError(*reason);
    auto admitting = admittedWith(guard, url.host(), portOf(url), cancel);
    co_await std::move(admitting);
}

QCoro::Task<FetchResponse> FetchGuard::get(QUrl url, FetchOptions options, CancelToken cancel) const {
    return getWith(*this, std::move(url), std::move(options), cancel);
}

namespace {

TransportError timedOut() {
    return TransportError(QStringLiteral("Network error: the request timed out"), TransportError::Code::timedOut);
}

}  // namespace

FetchStream::FetchStream() = default;
FetchStream::~FetchStream() = default;

// What the HTTP client threw, as the fetch reports it.
void FetchStream::rethrowAsFetch(std::exception_ptr failure) const {
    // Does not return: each handler throws, and an exception of another type passes through
    // unchanged. The callers rely on this, as they have no result to give after the call.
    try {
        std::rethrow_exception(failure);
    } catch (const AddressNotAdmittedError& e) {
        // The client reports only which address was turned down, so the guard is asked again for
        // the reason; if it has none now, the client's own error goes on.
        if (auto reason = guard_->addressRefusal(e.address(), e.port())) throw URLRefusedError(*reason);
        throw;
    } catch (const ResponseBoundError& e) {
        throw FetchLimitError(e.message());
    } catch (const CancelledError&) {
        // The deadline and the caller stop a transfer through the same token, so both arrive as
        // CancelledError. It becomes a timeout only if the deadline expired and the caller did not
        // cancel; when both happened, it stays a cancel.
        if (deadline_->expired() && !caller_.isCancelled()) throw timedOut();
        throw;
    }
}

QCoro::Task<QByteArray> FetchStream::read() {
    try {
        auto reading = transfer_->read();
        // Awaited inside the try, so a failure that comes while the read is suspended is
        // translated too.
        co_return co_await std::move(reading);
    } catch (...) {
        rethrowAsFetch(std::current_exception());
    }
}

QCoro::Task<QByteArray> FetchStream::readAll() {
    try {
        // The body in one buffer, its length reserved at once when the head gives it.
        auto reading = transfer_->readAll(expectedBytes_);
        co_return co_await std::move(reading);
    } catch (...) {
        rethrowAsFetch(std::current_exception());
    }
}

QCoro::Task<std::unique_ptr<FetchStream>> FetchGuard::open(QUrl url, FetchOptions options, CancelToken cancel) const {
    return openWith(*this, std::move(url), std::move(options), cancel);
}

QCoro::Task<FetchResponse> FetchGuard::getWith(FetchGuard guard, QUrl url, FetchOptions options, CancelToken cancel) {
    auto opening = openWith(std::move(guard), std::move(url), std::move(options), cancel);
    const std::unique_ptr<FetchStream> stream = co_await std::move(opening);
    FetchResponse response = stream->head();
    // Runs under the deadline begun in openWith(), so head and body share one time limit.
    auto reading = stream->readAll();
    response.body = co_await std::move(reading);
    co_return response;
}

QCoro::Task<std::unique_ptr<FetchStream>> FetchGuard::openWith(FetchGuard guard, QUrl url, FetchOptions options,
                                                               CancelToken cancel) {
    cancel.throwIfCancelled();
    std::unique_ptr<FetchStream> stream(new FetchStream);
    // The fetch's own token: the caller's cancel, or the deadline; the stream keeps it for
    // the body.
    stream->deadline_ = std::make_unique<CancelDeadline>(cancel, options.deadlineMs);
    stream->caller_ = cancel;
    stream->guard_ = std::make_unique<FetchGuard>(guard);
    // Passed to the lookups and transfers below in place of the caller's token, so the deadline
    // can end them as well.
    const CancelToken stop = stream->deadline_->token();
    QElapsedTimer clock;
    clock.start();
    try {
        for (int hop = 0;; ++hop) {
            stop.throwIfCancelled();
            // Redirect targets come through here again, so a permitted first URL cannot lead to a
            // refused one.
            if (auto reason = guard.urlRefusal(url)) throw URLRefusedError(*reason);
            HttpCall call;
            call.url = url;
            if (!options.userAgent.isEmpty()) call.headers.append({"User-Agent", options.userAgent});
            call.maxBodyBytes = options.maxBytes;
            call.tooLargeText = options.tooLargeText;
            call.noProgressMs = options.timeoutMs;
            // Each hop gets only what is left: of 30000 ms with 12000 used, 18000. The lower bound
            // of 1 keeps a used-up limit from becoming zero or negative.
            call.deadlineMs = int(std::max<qint64>(1, options.deadlineMs - clock.elapsed()));
            if (!guard.anyAddress_) {
                // The host is looked up once, here; the connection goes to an address that
                // was checked, and every connection the client makes or reuses for the
                // request is checked again at its exact address.
                auto admitting = admittedWith(guard, url.host(), portOf(url), stop);
                call.hostAddresses = co_await std::move(admitting);
                QHostAddress literal;
                // A literal was checked by the call above, but it needs no looked-up addresses, so
                // the list is emptied; admitAddress still judges the connection.
                if (literal.setAddress(url.host())) call.hostAddresses.clear();
                // Captures the guard by value, as the transfer can outlive this coroutine inside
                // the stream.
                call.admitAddress = [guard](const QHostAddress& address, int port) {
                    return !guard.addressRefusal(address, port);
                };
            }
            auto sending = HttpTransfer::start(std::move(call), stop);
            std::unique_ptr<HttpTransfer> http = co_await std::move(sending);
            const int status = http->statusCode();
            if (options.followRedirects && isRedirect(status)) {
                const QByteArray location = http->header("Location");
                // A redirect status without a Location is not followed and is returned like any
                // other response.
                if (!location.isEmpty()) {
                    http->abort();
                    // With maxRedirects at 3, the redirects met at hops 0, 1 and 2 are followed
                    // and the one at hop 3 throws.
                    if (hop >= options.maxRedirects)
                        throw FetchLimitError(
                            QStringLiteral("Network error: more than %1 redirects").arg(options.maxRedirects));
                    // Resolved against the current hop, not the first URL: a Location of "/b"
                    // keeps the scheme and host that sent it.
                    url = url.resolved(QUrl::fromEncoded(location.trimmed()));
                    continue;
                }
            }
            const QByteArray length = http->header("Content-Length");
            // Content-Length counts the bytes as sent, so for a coded body it says nothing about
            // the decoded size. Such a body is neither refused early nor given a buffer size in
            // advance.
            const bool coded = !http->header("Content-Encoding").trimmed().isEmpty();
            bool ok = false;
            const qint64 announced = length.toLongLong(&ok);
            // Refuses on the announced length before the body is read; without a usable length,
            // maxBodyBytes in the call is the bound.
            if (ok && !coded && announced > options.maxBytes) {
                http->abort();
                throw FetchLimitError(options.tooLargeText);
            }
            stream->head_.isHttp = status > 0;
            stream->head_.status = status;
            stream->head_.contentType = http->header("Content-Type");
            stream->head_.finalURL = url;
            // An announced length that gets here is at most maxBytes, so the header cannot make
            // readAll() ask for more; -1 stands for unknown.
            stream->expectedBytes_ = ok && !coded ? announced : -1;
            stream->transfer_ = std::move(http);
            co_return stream;
        }
    } catch (...) {
        // Failures before the stream is handed out get the same translation as those while reading
        // the body, so callers see one set of errors.
        stream->rethrowAsFetch(std::current_exception());
    }
}

}  // namespace qn
