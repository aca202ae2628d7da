#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/Cancel.h"

namespace qn::ui {

// The text of an X selection (CLIPBOARD or PRIMARY), read from the program that owns it
// over an X connection of our own: what the pastes of the xcb platform use (PasteGuard).
//
// Qt 6.4's own read of a text sent in pieces (INCR, what clipboard tools do above a size)
// sleeps 50 ms whenever the next piece is not there yet when it looks, and its reads of the
// pieces race with the owner's answers: a tool that sends 4000 bytes at a time hands over
// 20 MB in five thousand pieces, which Qt takes minutes for or gives up on, pasting
// nothing. Here every piece is taken the moment it comes; the owner is waited for at most
// `answerMs` for each answer, and the text is bounded by `maxBytes`.
struct XSelectionText {
    enum class Status {
        ok,          // `text` is the owner's text, whole
        noText,      // no owner, or it offers no text (or refused to hand it over)
        unanswered,  // the owner did not answer within the wait (it went, or is stuck)
        tooLarge,    // more than the bound: nothing is kept
        noServer,    // no X server to ask
        cancelled,   // given up at the caller's word: nothing is kept
    };
    Status status = Status::noText;
    QString text;
    // The owner's other formats read besides the text, each named as Qt names it, with its
    // data: those `alsoRead` chose (in its order), each whole.
    QList<std::pair<QString, QByteArray>> formats;

    // Chooses, from the formats the owner offers (named as Qt names them, "text/plain" for
    // its text types, in the owner's order), those to read besides the text. Runs on the
    // reader's thread.
    using FormatChoice = std::function<QStringList(const QStringList& offered)>;

    static constexpr int kAnswerMs = 5000;
    static constexpr qsizetype kMaxBytes = qsizetype(256) * 1024 * 1024;
    // How many of the formats an owner lists are looked at (the first ones): an owner may
    // list any number, each a question to the X server.
    static constexpr uint32_t kMaxFormats = 1024;

    // The name of the X display the application's windows are on (what Qt's xcb platform
    // connected to: its -display argument, else DISPLAY), as an X client takes it; empty
    // when the application is not on X (Wayland, offscreen) or Qt does not say. Call it on
    // the window's thread.
    static QByteArray applicationDisplay();

    // Reads the selection (`primary`: PRIMARY, else CLIPBOARD) of the X server named
    // `display` (applicationDisplay(); empty: no server, DISPLAY is never looked at), as
    // UTF-8 text where the owner offers it, else as Latin-1 (STRING); first the formats
    // `alsoRead` chooses, each bounded by `maxBytes` too. The owner's list of formats is
    // asked for here as well: nothing of the owner's is asked on the caller's thread.
    // Blocks (run it on a worker); any thread may cancel `cancel`, which ends a wait at
    // once. The connection is closed before it returns.
    static XSelectionText read(const QByteArray& display, bool primary, int answerMs = kAnswerMs,
                               qsizetype maxBytes = kMaxBytes, const CancelToken& cancel = CancelToken(),
                               const FormatChoice& alsoRead = FormatChoice());

private:
    static XSelectionText readFromOwner(const QByteArray& display, bool primary, int answerMs, qsizetype maxBytes,
                                        const CancelToken& cancel, const FormatChoice& alsoRead);
};

}  // namespace qn::ui
