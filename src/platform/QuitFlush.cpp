#include "platform/QuitFlush.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "core/UserWrites.h"
#include "core/WritesEnd.h"

namespace qn {

namespace {

struct Entry {
    QPointer<QObject> owner;
    std::function<void()> flush;
    bool heldInput = false;  // runs before the other flushes
};

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

void prune() {
    auto& list = entries();
    std::erase_if(list, [](const Entry& e) { return e.owner.isNull(); });
}

struct Writer {
    QPointer<QObject> owner;
    std::function<void()> hurry;
    std::function<std::optional<Unwritten>()> unwritten;
};

std::vector<Writer>& writers() {
    static std::vector<Writer> list;
    return list;
}

// Set once the program has flushed and waited on its way out: the quit's own flush
// (aboutToQuit) runs the flushes again but does not wait a second time.
bool gSettled = false;
bool gEnding = false;
// A signal's end (endNow): its deadline, and what its last try left unwritten (its own
// wait's, then the quit's own flush's).
std::optional<QDeadlineTimer> gSignalDeadline;
std::optional<Unwritten> gLeftAtSignal;
// The user's writes that failed for good after the signal came (UserWrites) are said too.
quint64 gFailureMarkAtSignal = 0;
// A flush (or a held-input player) that threw: what its view held may not have reached a
// writer, so every end from then on counts it as unwritten edits and says why.
std::optional<Unwritten> gFlushFailure;

// What every writer still holds.
std::optional<Unwritten> unwrittenNow() {
    std::erase_if(writers(), [](const Writer& w) { return w.owner.isNull(); });
    const std::vector<Writer> snapshot = writers();
    std::optional<Unwritten> left = gFlushFailure;
    for (const Writer& w : snapshot) {
        if (!w.owner.isNull()) Unwritten::join(left, w.unwritten());
    }
    return left;
}

void sayUnwritten(const Unwritten& left) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(left.lostLine()));
    std::fflush(stderr);
}

// "orvex-note: ending after the ingest of https://a.example/ failed (Network error: ...)".
void sayFailed(const QList<UserWrites::Failure>& failures) {
    for (const UserWrites::Failure& f : failures) {
        const QString line = f.why.isEmpty() ? QStringLiteral("orvex-note: ending after %1 failed").arg(f.name)
                                             : QStringLiteral("orvex-note: ending after %1 failed (%2)").arg(f.name, f.why);
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    }
    std::fflush(stderr);
}

}  // namespace

void QuitFlush::add(QObject* owner, std::function<void()> flush) {
    if (!owner || !flush) return;
    prune();
    entries().push_back(Entry{QPointer<QObject>(owner), std::move(flush)});
}

void QuitFlush::addHeldInput(QObject* owner, std::function<void()> play) {
    if (!owner || !play) return;
    prune();
    entries().push_back(Entry{QPointer<QObject>(owner), std::move(play), true});
}

void QuitFlush::flushAll() {
    prune();
    // A flush may register or drop others: run over a copy. What was typed goes into its
    // fields first, then the views write what their fields hold.
    const std::vector<Entry> snapshot = entries();
    for (const bool heldInput : {true, false}) {
        for (const Entry& e : snapshot) {
            if (e.owner.isNull() || e.heldInput != heldInput) continue;
            try {
                e.flush();
            } catch (const std::exception& error) {
                // One view failing to save must not keep the others from saving; the
                // end says what it could not hand on.
                Unwritten::join(gFlushFailure, Unwritten::ofEdits(errorText(error)));
            } catch (...) {
                Unwritten::join(gFlushFailure, Unwritten::ofEdits(QString()));
            }
        }
    }
}

void QuitFlush::installOnAboutToQuit() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->property("qn_quit_flush").toBool()) return;
    app->setProperty("qn_quit_flush", true);
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
        if (gSignalDeadline) {
            // The last try of a signal's end, with what is left of its time (no new try
            // starts past it); what it leaves once no try runs is what endStatus() says.
            gLeftAtSignal = waitForWriters(*gSignalDeadline, verdictBound(*gSignalDeadline),
                                           QEventLoop::ExcludeUserInputEvents);
        } else {
            flushAndWait(gSettled ? 0 : waitMs());
        }
        gSettled = false;
    });
}

void QuitFlush::addWriter(QObject* owner, std::function<void()> hurry,
                          std::function<std::optional<Unwritten>()> unwritten) {
    if (!owner || !unwritten) return;
    writers().push_back(Writer{QPointer<QObject>(owner), std::move(hurry), std::move(unwritten)});
}

#ifdef QN_TEST_SEAMS
int& QuitFlush::waitMs() {
    static int ms = kWaitMs;
    return ms;
}

int& QuitFlush::signalWaitMs() {
    static int ms = kSignalWaitMs;
    return ms;
}

std::optional<Unwritten>& QuitFlush::flushFailureForTesting() { return gFlushFailure; }

int& QuitFlush::signalWatchdogMs() {
    static int ms = kSignalWatchdogMs;
    return ms;
}
#endif

std::optional<Unwritten> QuitFlush::unwritten() { return unwrittenNow(); }

namespace {

void hurryWriters() {
    const std::vector<Writer> snapshot = writers();
    for (const Writer& w : snapshot) {
        if (!w.owner.isNull() && w.hurry) w.hurry();
    }
}

// Whether a wait is over: everything written, or the writes' time up and no try of them
// running any more, nor any write transaction (or running past `bound`, which the verdict
// waits no longer for).
bool waitIsOver(const std::optional<Unwritten>& left, const QDeadlineTimer& deadline, const QDeadlineTimer& bound) {
    if (!left) return true;
    if (!deadline.hasExpired()) return false;
    return (!left->trying && WritesEnd::writing() == 0) || bound.hasExpired();
}

}  // namespace

std::optional<Unwritten> QuitFlush::waitForWriters(const QDeadlineTimer& deadline, const QDeadlineTimer& bound,
                                                   QEventLoop::ProcessEventsFlags flags) {
    flushAll();
    hurryWriters();
    std::optional<Unwritten> left = unwrittenNow();
    if (waitIsOver(left, deadline, bound)) return left;
    // The writes finish on worker threads and report through the event loop: run it,
    // looking again every few milliseconds, until they are done or the time is up. A
    // write that failed (a full disk, another program's lock) is hurried again now and
    // then, so that room made meanwhile is used within the wait. A try still running
    // when the time is up is waited for (within `bound`): what it leaves is only known
    // once it has ended.
    QDeadlineTimer hurryAgain(kHurryAgainMs);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        left = unwrittenNow();
        if (left && !deadline.hasExpired() && hurryAgain.hasExpired()) {
            hurryAgain.setRemainingTime(kHurryAgainMs);
            hurryWriters();
            left = unwrittenNow();
        }
        if (waitIsOver(left, deadline, bound)) loop.quit();
    });
    tick.start();
    loop.exec(flags);
    return left;
}

std::optional<Unwritten> QuitFlush::flushAndWait(int boundMs, QEventLoop::ProcessEventsFlags flags) {
    const QDeadlineTimer deadline(std::max(boundMs, 0));
    return waitForWriters(deadline, deadline, flags);
}

QDeadlineTimer QuitFlush::verdictBound(const QDeadlineTimer& deadline) {
    if (deadline.isForever()) return deadline;
    return deadline + kTryEndMs;
}

void QuitFlush::endNow(int status) { endNow(status, QDeadlineTimer(signalWaitMs())); }

void QuitFlush::endNow(int status, const QDeadlineTimer& deadline) {
    if (gEnding) return;
    gEnding = true;
    gSignalDeadline = deadline;
    gFailureMarkAtSignal = UserWrites::failureMark();
    // No try of the writes starts past the signal's time, and none waits for a lock past
    // it: what the end says of them is decided once the last try has ended.
    WritesEnd::set(deadline);
    gLeftAtSignal = waitForWriters(deadline, verdictBound(deadline), QEventLoop::ExcludeUserInputEvents);
    gEnding = false;
    // Nothing is said yet: the quit's own flush, where one runs, tries once more.
    quitSettled(status);
}

int QuitFlush::endStatus(int status) {
    const bool signalled = gSignalDeadline.has_value();
    const std::optional<Unwritten> left = std::exchange(gLeftAtSignal, std::nullopt);
    gSignalDeadline.reset();
    // The writes' end stays: a write of a worker that is still on its way meets no lock
    // wait in the last steps either.
    if (!signalled) return status;
    const QList<UserWrites::Failure> failed = UserWrites::failuresSince(gFailureMarkAtSignal);
    if (!left && failed.isEmpty()) return status;
    if (left) sayUnwritten(*left);
    sayFailed(failed);
    return status == 0 ? kUnwrittenStatus : status;
}

void QuitFlush::quitSettled(int status) {
    gSettled = true;
    QCoreApplication::exit(status);
}

int QuitFlush::count() {
    prune();
    return static_cast<int>(entries().size());
}

}  // namespace qn
