#include "ui/capture/CaptureStart.h"

#include <QPointer>
#include <QSet>
#include <cstdio>
#include <vector>

#include "app/store/AppStore.h"
#include "core/Error.h"
#include "core/SignalWait.h"
#include "platform/QuitFlush.h"
#include "ui/DesktopApp.h"

namespace qn::ui {

namespace {

bool gStarting = false;
QSet<const LiveTranscriptionSession*> gStopping;
// Sessions stopped whose audio could not be saved: kept, for the program's end to try again
// and, failing that, to say so.
std::vector<std::shared_ptr<LiveTranscriptionSession>> gUnsaved;

// Every end of the program (Quit, the main window closed, a signal, a relaunch) first stops
// and saves the recording under way, as Stop & Save does, and waits for it as for the
// card edits; what could not be saved is said as they are.
void saveAtTheEnd(AppStore& store, const std::shared_ptr<LiveTranscriptionSession>& session) {
    QPointer<AppStore> alive(&store);
    const std::weak_ptr<LiveTranscriptionSession> weak = session;
    LiveTranscriptionSession* raw = session.get();
    QuitFlush::addWriter(
        raw,
        [alive, weak] {
            const std::shared_ptr<LiveTranscriptionSession> s = weak.lock();
            if (!s || !alive) return;
            s->hurry();
            if (alive && alive->activeSession() == s && !CaptureStart::isStopping(s.get())) {
                CaptureStart::stop(*alive, s);
            }
        },
        [alive, raw] { return alive ? raw->unwritten() : std::nullopt; });
}

// How a session's start ended, or that the user gave it up first; over() is emitted once,
// at the first of the two.
class StartRace : public QObject {
    Q_OBJECT
public:
    bool isOver() const { return over_; }
    bool cancelled() const { return cancelled_; }
    const std::optional<QString>& failure() const { return failure_; }
    void finish(std::optional<QString> failure) {
        if (over_) return;
        failure_ = std::move(failure);
        end();
    }
    void cancel() {
        if (over_) return;
        cancelled_ = true;
        end();
    }

Q_SIGNALS:
    void over();

private:
    void end() {
        over_ = true;
        Q_EMIT over();
    }
    bool over_ = false;
    bool cancelled_ = false;
    std::optional<QString> failure_;
};

// The start under way, for cancelStart().
QPointer<StartRace> gRace;

// Runs the session's start to its end and tells `race`; the session may be dropped
// meanwhile (its start then ends on its own, touching nothing of it).
QCoro::Task<void> runSessionStart(LiveTranscriptionSession* session, QPointer<StartRace> race) {
    std::optional<QString> failure;
    try {
        auto starting = session->start();
        co_await std::move(starting);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (race) race->finish(std::move(failure));
}

// Clears the start mark however the start ends.
struct StartingMark {
    StartingMark() { gStarting = true; }
    ~StartingMark() { gStarting = false; }
    StartingMark(const StartingMark&) = delete;
    StartingMark& operator=(const StartingMark&) = delete;
};

}  // namespace

bool CaptureStart::isStarting() { return gStarting; }

void CaptureStart::cancelStart() {
    if (gRace) gRace->cancel();
}

bool CaptureStart::isStopping(const LiveTranscriptionSession* session) { return gStopping.contains(session); }

QString CaptureStart::refusedText() { return QStringLiteral("Another recording is already running."); }

QString CaptureStart::stopFailedText(const QString& why) {
    return QStringLiteral("Recording could not be saved: ") + why;
}

QN_SEAM(LiveSessionOptions) CaptureStart::sessionOptions() {
    static LiveSessionOptions options;
    return options;
}

std::function<void()>& CaptureStart::openWindowAction() {
    static std::function<void()> action = [] {
        if (DesktopApp* app = DesktopApp::current()) {
            app->openWindow(QLatin1String(DesktopApp::kLiveRecordingID));
        }
    };
    return action;
}

QCoro::Task<CaptureStart::Outcome> CaptureStart::start(AppStore& store, QString cardID, CapturePlan plan,
                                                       std::function<void()> onAccepted) {
    if (gStarting || store.activeSession()) co_return Outcome{Outcome::Kind::refused, refusedText()};
    const StartingMark mark;
    QPointer<AppStore> alive(&store);
    auto session = std::make_shared<LiveTranscriptionSession>(std::move(cardID), &store, std::move(plan.config),
                                                              std::move(plan.mode), sessionOptions());
    if (onAccepted) onAccepted();
    StartRace race;
    gRace = &race;
    SignalWait over(&race, &StartRace::over);
    runSessionStart(session.get(), &race);
    co_await over;
    gRace = nullptr;
    // A start given up drops its session: its recorder closes what it opened or opens.
    if (race.cancelled()) co_return Outcome{Outcome::Kind::cancelled, QString()};
    if (race.failure()) co_return Outcome{Outcome::Kind::failed, *race.failure()};
    if (!alive) co_return Outcome{Outcome::Kind::failed, QStringLiteral("The application is closing.")};
    store.setActiveSession(session);
    saveAtTheEnd(store, session);
    if (const auto& open = openWindowAction()) open();
    co_return Outcome{};
}

QCoro::Task<void> CaptureStart::stop(AppStore& store, std::shared_ptr<LiveTranscriptionSession> session) {
    if (!session || gStopping.contains(session.get())) co_return;
    QPointer<AppStore> alive(&store);
    std::optional<QString> failure;
    gStopping.insert(session.get());
    try {
        auto stopping = session->stop();
        co_await std::move(stopping);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    gStopping.remove(session.get());
    if (!alive) co_return;
    std::erase_if(gUnsaved, [](const auto& kept) { return !kept->unwritten(); });
    if (session->unwritten()) gUnsaved.push_back(session);
    if (failure) {
        store.setToastMessage(stopFailedText(*failure));
    } else if (const std::optional<QString>& notice = session->finishNotice()) {
        // The window closes with the session: what went wrong stays in view. At the
        // program's end (a signal's, with no window to read it in) it is said on standard
        // error too: a transcript the end cut is named there.
        store.setToastMessage(*notice);
        if (session->hurried()) {
            std::fprintf(stderr, "orvex-note: %s\n", qUtf8Printable(*notice));
            std::fflush(stderr);
        }
    }
    if (store.activeSession() == session) store.setActiveSession(nullptr);
}

}  // namespace qn::ui

#include "CaptureStart.moc"
