#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/LiveChildren.h"
#include "core/TestSeams.h"
#include "core/Unwritten.h"

namespace qn {

// Views that hold edits not yet written (the card editor's half-second save delay)
// register a flush here. Quitting, closing the main window and relaunching run every
// registered flush first, so the last typing is stored before the process ends.
// Main thread only.
class QuitFlush {
public:
    // Runs `flush` at the next flushAll() while `owner` lives; forgotten with `owner`.
    static void add(QObject* owner, std::function<void()> flush);
    // The same for input still held back (the keys typed while a paste is read): `play`
    // types it into its fields before any flush added with add() runs, so the views'
    // flushes write it too.
    static void addHeldInput(QObject* owner, std::function<void()> play);
    // Runs every live held-input player, then every live flush, each in registration
    // order. A flush that throws does not stop the others; from then on what every writer
    // holds (flushAndWait) includes unwritten edits, with the flush's error as the reason.
    static void flushAll();
    // Makes QCoreApplication::aboutToQuit run flushAll() (once per application object).
    static void installOnAboutToQuit();
    // Number of live registrations.
    static int count();

    // A holder of writes that go on after their views flushed (the store's save queue and
    // conversation records, and the user's other writes under way, UserWrites): `hurry`
    // asks it to try its unwritten writes now, `unwritten` tells whether some are left
    // (nothing: all written; else what waits and why the last attempt failed, empty while
    // one is under way). Forgotten with `owner`.
    static void addWriter(QObject* owner, std::function<void()> hurry,
                          std::function<std::optional<Unwritten>()> unwritten);
    // What every writer holds now (as flushAndWait returns it), without flushing or
    // hurrying: what a quit question still waits for.
    static std::optional<Unwritten> unwritten();
    // Runs every flush, hurries the writers, then runs the event loop (the window stays
    // drawn) until no writer has unwritten writes or `boundMs` passed. Returns nothing when
    // everything is written, else what every writer still holds (see addWriter).
    // `flags` are those of the loop that runs meanwhile.
    static std::optional<Unwritten> flushAndWait(
        int boundMs, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    // Ends the program without asking, as for a signal that asks it to end: flushes and
    // waits as quitting does, but until `deadline` (QuitSignals::endDeadline(): a
    // session's end gives a program tens of seconds), taking no more input meanwhile (what
    // was typed after the signal is not the user's to keep), then ends the event loop, and
    // every loop running inside it, with `status`. From `deadline` on no try of the
    // writes starts and none waits for another program's lock (WritesEnd); a try still
    // running then (the write itself) is waited for, up to kTryEndMs more. The quit's own
    // flush (installOnAboutToQuit) is the last try of the writes, within what is left of
    // `deadline`, waited for in the same way; endStatus() then says what is left
    // unwritten. A second call while the first waits does nothing.
    static void endNow(int status, const QDeadlineTimer& deadline);
    static void endNow(int status);
    // The status the program ends with once its event loop returned `status`: after a
    // signal's end (endNow) that left writes unwritten after its last try (the quit's own
    // flush, where one runs), kUnwrittenStatus and a line on standard error saying what
    // (Unwritten::lostLine), and a line for each write the user asked for that failed
    // while the end waited (UserWrites::Entry::fail: an end never passes over it as if it
    // had landed); else `status`. What the line says was decided when the last try of
    // the notebook's writes had ended and no other could begin any more (endNow,
    // WritesEnd): what it names as lost is not written to the notebook afterwards, and
    // what it does not name is in it. Only a write that outlasted kTryEndMs past the
    // signal's time (one that, once it had the notebook, took that long) may still land
    // after the line, which names it as not finished; a file outside the notebook (an
    // export's page) is not held back. Called once, at the end: the signal's end is over
    // then.
    static int endStatus(int status);
    static constexpr int kUnwrittenStatus = 1;
    // Ends the event loop with `status` after a caller has flushed and waited already
    // (the Quit command after its own wait): the quit's own flush waits no more.
    static void quitSettled(int status);
    // How long quitting waits for unwritten writes: more than the writer's wait for
    // another program's lock.
    static constexpr int kWaitMs = 7000;
    // A signal's end, in every mode, counted from the signal's arrival: the whole end is
    // over kSignalEndMs after it. The writes are waited for (endNow) until kLastStepsMs
    // before that, which leaves the last steps their time: the words on standard error
    // and the child programs' grace (ProgramEnd). A program still running
    // kSignalWatchdogMs after the signal (a thread that never comes back) is ended by the
    // signal's watchdog, which acts kLastStepsMs before it so that its own last steps fit.
    static constexpr int kSignalEndMs = 25000;
    static constexpr int kLastStepsMs = int(LiveChildren::kEndGrace.count()) + 1000;
    static constexpr int kSignalWaitMs = kSignalEndMs - kLastStepsMs;
    static constexpr int kSignalWatchdogMs = 35000;
    // While a wait goes on, its writers are hurried again this often (a save that failed
    // for a full disk is tried again once there is room).
    static constexpr int kHurryAgainMs = 1000;
    // How long past a signal's time for the writes a try still running then is waited for
    // before the words are given: it waits for no lock any more, only its own write is
    // left. Its end still leaves the last steps their time before the watchdog acts.
    static constexpr int kTryEndMs = kSignalWatchdogMs - kSignalWaitMs - 2 * kLastStepsMs;
private:
    // Flushes, hurries and waits until nothing is unwritten, or `deadline` passed and no
    // try of the writes runs any more (or `bound` passed as well); no hurry past
    // `deadline`. What is left then.
    static std::optional<Unwritten> waitForWriters(const QDeadlineTimer& deadline, const QDeadlineTimer& bound,
                                                   QEventLoop::ProcessEventsFlags flags);
    // How long a signal's verdict waits for a try still running at `deadline`.
    static QDeadlineTimer verdictBound(const QDeadlineTimer& deadline);

public:
#ifdef QN_TEST_SEAMS
    // The wait of every quit (default kWaitMs) and of a signal's end (kSignalWaitMs);
    // tests set them and restore them.
    static int& waitMs();
    static int& signalWaitMs();
    // When the signal's watchdog has ended the program (QuitSignals; default
    // kSignalWatchdogMs).
    static int& signalWatchdogMs();
    // What a flush that threw left unwritten, which every later end counts; a test that
    // makes a flush throw restores it.
    static std::optional<Unwritten>& flushFailureForTesting();
#else
    static int waitMs() { return kWaitMs; }
    static int signalWaitMs() { return kSignalWaitMs; }
    static int signalWatchdogMs() {
        return kSignalWatchdogMs;
    }
#endif
};

}  // namespace qn
