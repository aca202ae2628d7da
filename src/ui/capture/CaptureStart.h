#pragma once

#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "app/capture/LiveTranscriptionSession.h"
#include "core/TestSeams.h"
#include "ui/capture/CaptureRules.h"

namespace qn {
class AppStore;
}

namespace qn::ui {

// Starting and stopping a capture: the only code that sets and clears the store's
// active session. One capture at a time: a start is refused while a session is active or
// another start is still running, so no session is ever replaced while it records. Every
// end of the program (QuitFlush) stops the session under way and waits for its save; a
// recording whose audio could not be saved is kept and named by the end's question or
// line, and the next end tries again.
class CaptureStart {
public:
    struct Outcome {
        enum class Kind { started, refused, failed, cancelled };
        Kind kind = Kind::started;
        QString text{};  // why it was refused or failed
    };

    // Makes the planned session for the card and starts it. `onAccepted` runs once the
    // start is let through, before the session starts. On success the session becomes
    // the store's active one and the "Live Recording" window opens, in that order. The
    // start does not depend on its caller: a panel closed meanwhile changes nothing.
    static QCoro::Task<Outcome> start(AppStore& store, QString cardID, CapturePlan plan,
                                      std::function<void()> onAccepted = {});
    // Gives up the start under way (the user cancelled it): it ends at once with
    // `cancelled`, its session is dropped unstarted, and whatever its source opens later
    // is closed. Nothing when no start runs.
    static void cancelStart();
    // Stops the session and saves it (Stop & Save). Whatever stop() does, the store lets
    // go of the session afterwards, if it still holds this one; a stop that throws, and
    // the session's finish notice (a failed transcription, nothing captured), are told by
    // the store's toast first.
    static QCoro::Task<void> stop(AppStore& store, std::shared_ptr<LiveTranscriptionSession> session);

    // Whether a start is running now.
    static bool isStarting();
    // Whether a stop of that session is running now (a second stop does nothing).
    static bool isStopping(const LiveTranscriptionSession* session);
    // The text of a refused start.
    static QString refusedText();
    // The toast of a stop that failed.
    static QString stopFailedText(const QString& why);

    // Seams: the options every session made here gets, and how the window opens
    // (default: the application object's "live-recording" window).
    static QN_SEAM(LiveSessionOptions) sessionOptions();
    static std::function<void()>& openWindowAction();
};

}  // namespace qn::ui
