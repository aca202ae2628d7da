#include "maps/MapHttp.h"

#include <QTimer>

#include <QDeadlineTimer>
#include <algorithm>
#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>

#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "maps/MapTypes.h"

namespace qn {

namespace {

// "larger than 8 MiB": the cap in the largest whole unit.
QString tooLargeText(qint64 maxBytes) {
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * kKiB;
    QString size;
    if (maxBytes >= kMiB && maxBytes % kMiB == 0) size = QString::number(maxBytes / kMiB) + QStringLiteral(" MiB");
    else if (maxBytes >= kKiB && maxBytes % kKiB == 0) size = QString::number(maxBytes / kKiB) + QStringLiteral(" KiB");
    else size = QString::number(maxBytes) + QStringLiteral(" bytes");
    return QStringLiteral("The map service's answer is larger than ") + size + QLatin1Char('.');
}

// The client's texts may name the host; these never do.
QString transportText(TransportError::Code error) {
    switch (error) {
    case TransportError::Code::connectionRefused:
        return QStringLiteral("connection refused");
    case TransportError::Code::connectionClosed:
        return QStringLiteral("the connection was closed");
    case TransportError::Code::hostNotFound:
        return QStringLiteral("host not found");
    case TransportError::Code::tlsFailed:
        return QStringLiteral("secure connection failed");
    default:
        return QStringLiteral("the transfer failed");
    }
}

// At most this many map requests of one thread are in flight; the others wait their turn.
// Every request opens its own guarded connection, so a card of twenty maps (a route and a
// dozen tiles each) would otherwise open hundreds at once.
constexpr int kRequestsAtOnce = 6;

class TurnWait;

struct RequestTurns {
    int running = 0;
    std::deque<TurnWait*> waiting;  // in the order they came
};

RequestTurns& requestTurns() {
    thread_local RequestTurns turns;
    return turns;
}

// The wait of one request for its turn. It ends when a turn is handed to it, when its
// deadline passes or when its token is cancelled (from any thread), whichever comes
// first; a turn it got is held until the request ends (Held). Lives in the frame of
// the request, on that frame's thread.
class TurnWait {
public:
    enum class Outcome { turn, expired, cancelled };

    TurnWait(CancelToken cancel, QDeadlineTimer deadline) : cancel_(std::move(cancel)), deadline_(deadline) {}
    TurnWait(const TurnWait&) = delete;
    TurnWait& operator=(const TurnWait&) = delete;
    ~TurnWait() {
        scope_.reset();  // waits for a cancel callback that is running
        std::erase(requestTurns().waiting, this);
    }

    // What the request awaits: the wait itself stays in its frame.
    struct Await {
        TurnWait& wait;
        bool await_ready() { return wait.ready(); }
        void await_suspend(std::coroutine_handle<> waiter) { wait.suspend(waiter); }
        Outcome await_resume() const noexcept { return wait.outcome_; }
    };
    Await operator()() { return Await{*this}; }

private:
    bool ready() {
        if (cancel_.isCancelled()) {
            outcome_ = Outcome::cancelled;
            return true;
        }
        if (deadline_.hasExpired()) {
            outcome_ = Outcome::expired;
            return true;
        }
        RequestTurns& turns = requestTurns();
        if (turns.running >= kRequestsAtOnce) return false;
        ++turns.running;
        outcome_ = Outcome::turn;
        return true;
    }
    void suspend(std::coroutine_handle<> waiter) {
        waiter_ = waiter;
        requestTurns().waiting.push_back(this);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { end(Outcome::expired); });
        timer_.start(std::chrono::milliseconds(std::max<qint64>(deadline_.remainingTime(), 0)));
        // Queued to this thread: the callback may run on another.
        scope_ = std::make_unique<CancelScope>(cancel_, [this] {
            QMetaObject::invokeMethod(&context_, [this] { end(Outcome::cancelled); }, Qt::QueuedConnection);
        });
    }

public:
    // Gives back a turn: to the first waiter (running stays counted), else to the count.
    static void release() {
        RequestTurns& turns = requestTurns();
        if (turns.waiting.empty()) {
            --turns.running;
            return;
        }
        turns.waiting.front()->end(Outcome::turn);
    }

private:
    // The first of the three ends the wait; the waiter resumes from this thread's event
    // loop, never inside the frame that ended it.
    void end(Outcome outcome) {
        if (resuming_) return;
        resuming_ = true;
        outcome_ = outcome;
        std::erase(requestTurns().waiting, this);
        timer_.stop();
        QTimer::singleShot(0, &context_, [waiter = waiter_] { waiter.resume(); });
    }

    CancelToken cancel_;
    QDeadlineTimer deadline_;
    Outcome outcome_ = Outcome::turn;
    std::coroutine_handle<> waiter_;
    bool resuming_ = false;
    QObject context_;  // what queued calls to this wait run on; none run once it is gone
    QTimer timer_;
    std::unique_ptr<CancelScope> scope_;
};

// A turn held until the request ends.
struct HeldTurn {
    HeldTurn() = default;
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;
    ~HeldTurn() { TurnWait::release(); }
};

QString timeoutText(int timeoutMs) {
    const QString seconds = timeoutMs % 1000 == 0 ? QString::number(timeoutMs / 1000)
                                                  : QString::number(timeoutMs / 1000.0, 'g', 3);
    return QStringLiteral("The map service did not answer within ") + seconds + QStringLiteral(" s.");
}

MapServiceError timedOut(int timeoutMs) { return MapServiceError(MapServiceError::Kind::timeout, timeoutText(timeoutMs)); }

}  // namespace

QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel) {
    return mapHttpGet(std::move(url), std::move(userAgent), timeoutMs, maxBytes, std::move(cancel),
                      QDeadlineTimer(timeoutMs, Qt::PreciseTimer));
}

// The map services are reached at the addresses the user configured, so no address is
// refused; everything else is the web fetch's (FetchGuard::get): the bounds on what a
// server sends, the decoding in bounded steps, and every connection of a request closed
// as soon as it fails, times out or is cancelled.
QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel, QDeadlineTimer deadline) {
    TurnWait wait(cancel, deadline);
    switch (co_await wait()) {
    case TurnWait::Outcome::cancelled:
        throw CancelledError();
    case TurnWait::Outcome::expired:
        throw timedOut(timeoutMs);
    case TurnWait::Outcome::turn:
        break;
    }
    const HeldTurn turn;
    cancel.throwIfCancelled();
    const qint64 remaining = deadline.remainingTime();
    if (remaining == 0) throw timedOut(timeoutMs);
    FetchOptions options;
    options.userAgent = std::move(userAgent);
    // What is left of the request's time: its wait for a turn counted.
    options.timeoutMs = remaining < 0 ? timeoutMs : int(std::min<qint64>(remaining, timeoutMs));
    options.deadlineMs = options.timeoutMs;
    options.maxBytes = maxBytes;
    options.tooLargeText = tooLargeText(maxBytes);
    options.followRedirects = false;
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
        if (e.code() == TransportError::Code::timedOut) throw timedOut(timeoutMs);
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
