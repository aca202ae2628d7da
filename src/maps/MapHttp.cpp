#include "maps/MapHttp.h"

#include <QNetworkReply>
#include <QTimer>

#include <coroutine>
#include <deque>

#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "maps/MapTypes.h"

namespace qn {

namespace {

const QString kTooLarge = QStringLiteral("The map service's answer is too large.");

// Qt's own error strings may carry the request address; these never do.
QString transportText(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return QStringLiteral("the connection was closed");
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("secure connection failed");
    default:
        return QStringLiteral("the transfer failed");
    }
}

// At most this many map requests of one thread are in flight; the others wait their turn.
// Every request opens its own guarded connection, so a card of twenty maps (a route and a
// dozen tiles each) would otherwise open hundreds at once.
constexpr int kRequestsAtOnce = 6;

struct RequestTurns {
    int running = 0;
    std::deque<std::coroutine_handle<>> waiting;
};

RequestTurns& requestTurns() {
    thread_local RequestTurns turns;
    return turns;
}

// Awaited for a turn; the turn is handed on when the holder goes.
class RequestTurn {
public:
    bool await_ready() const noexcept {
        if (requestTurns().running >= kRequestsAtOnce) return false;
        ++requestTurns().running;
        return true;
    }
    // The one leaving hands its turn over (running stays counted), see ~Held.
    void await_suspend(std::coroutine_handle<> waiter) const { requestTurns().waiting.push_back(waiter); }
    void await_resume() const noexcept {}

    struct Held {
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            RequestTurns& turns = requestTurns();
            if (turns.waiting.empty()) {
                --turns.running;
                return;
            }
            const std::coroutine_handle<> next = turns.waiting.front();
            turns.waiting.pop_front();
            // Resumed from this thread's event loop, not inside the frame that is ending.
            QTimer::singleShot(0, [next] { next.resume(); });
        }
    };
};

}  // namespace

// The map services are reached at the addresses the user configured, so no address is
// refused; everything else is the web fetch's (FetchGuard::get): the bounds on what a
// server sends, the decoding in bounded steps, and every connection of a request closed
// as soon as it fails, times out or is cancelled.
QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel) {
    FetchOptions options;
    options.userAgent = std::move(userAgent);
    options.timeoutMs = timeoutMs;
    options.deadlineMs = timeoutMs;
    options.maxBytes = maxBytes;
    options.tooLargeText = kTooLarge;
    options.followRedirects = false;
    co_await RequestTurn();
    const RequestTurn::Held turn;
    cancel.throwIfCancelled();
    FetchResponse response;
    try {
        const FetchGuard guard = FetchGuard::anyAddress();
        auto getting = guard.get(std::move(url), options, cancel);
        response = co_await std::move(getting);
    } catch (const FetchLimitError& e) {
        throw MapServiceError(MapServiceError::Kind::decode, e.message());
    } catch (const URLRefusedError& e) {
        throw MapServiceError(MapServiceError::Kind::network, QStringLiteral("Network error: ") + e.message());
    } catch (const TransportError& e) {
        if (e.code() == QNetworkReply::TimeoutError || e.code() == QNetworkReply::OperationCanceledError)
            throw MapServiceError(MapServiceError::Kind::timeout,
                                  QStringLiteral("The map service did not answer in time."));
        throw MapServiceError(MapServiceError::Kind::network, QStringLiteral("Network error: ") + transportText(e.code()));
    }
    if (!response.isHttp)
        throw MapServiceError(MapServiceError::Kind::network, QStringLiteral("Network error: the transfer failed"));
    MapHttpReply out;
    out.status = response.status;
    out.contentType = std::move(response.contentType);
    out.body = std::move(response.body);
    co_return out;
}

QString tileUrl(const QString& tileTemplate, int z, long long x, long long y) {
    QString u = tileTemplate;
    u.replace(QLatin1String("{z}"), QString::number(z));
    u.replace(QLatin1String("{x}"), QString::number(x));
    u.replace(QLatin1String("{y}"), QString::number(y));
    return u;
}

}  // namespace qn
