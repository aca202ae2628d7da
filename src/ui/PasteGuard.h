#pragma once

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/Cancel.h"
#include "ui/XSelectionText.h"

class QContextMenuEvent;
class QEvent;
class QKeyEvent;
class QLineEdit;
class QMimeData;
class QWidget;

namespace qn::ui {

// Every paste into a text field of the whole application.
//
// On X11 the clipboard (CLIPBOARD) and the selection (PRIMARY) belong to another program,
// which is asked for its formats and its data while the paste runs, and may have gone in
// between; Qt 6.4 then hands a text edit a clipboard object with no formats, and
// QTextEdit/QPlainTextEdit crash inserting it. A text edit left to itself also asks the
// owner for everything twice (a large paste is two large transfers, the second of which
// some owners serve badly).
//
// The application's event filter (AppInput) hands the guard every event it may act on;
// the guard takes every paste into a text edit (the paste keys Ctrl+V, Shift+Insert,
// Ctrl+Shift+Insert and the Paste key, the middle-button release that pastes the
// selection, the context menu's "Paste") and performs it itself: the owner's content is
// read once into a copy of the program's own (copyOf; on X the text of another program is
// read aside, see below), and the text edit inserts that copy. An owner that offers text
// but does not hand it over within Qt's wait (it went mid-paste, or it is too slow) leaves
// an empty copy, which pastes nothing, and the user is told (unansweredText); so is a text
// too large to take (tooLargeText). While the clipboard has no formats (asked of Qt only
// when no other program's paste on X is read aside, see below) the guard drops the paste
// keys and middle-button presses, releases and double-clicks sent to an editable text
// field. A read-only field takes no paste: its paste gestures go to it untouched, and
// nobody is asked anything. The guard takes the pastes of line fields too (the same
// gestures); a text of the program's own, or any text off X, a line field reads once
// itself, as Qt does. The context menu of every text field (of the default menu policy)
// is the guard's too (TextFieldMenu, shown in place of Qt's, which asks the clipboard on
// the window's thread to enable its "Paste": a line field's reads the whole text, a text
// edit's the list of formats and the text); a field with entries of its own adds them to
// it (ContextMenuEntries).
//
// On X what another program owns is read on a worker (the reader has its own X
// connection to the display of the application's windows): its list of formats and its
// text, and for a text edit its Markdown or rich text (formatsBesidesText); nothing is
// asked of it on the window's thread. So the window goes on while a large text comes in
// small pieces or its owner does not answer, even when asked what it offers; the user is
// told a paste is on its way (pastingText) once the read has taken a moment. In a text edit the
// paste lands where the caret was when it was asked for (replacing what was selected
// then), if the field is still enabled and editable (a field that judges its pastes
// itself, JudgesItsPastes, is handed the paste and decides); letters typed meanwhile go in
// at once where they are typed, after where the paste lands, while a key that edits or
// moves (BackSpace, an arrow, Return, a shortcut) is held, with every key after it, and
// typed once the paste is in (or given up), so it acts on the text as it is with the
// paste. In a text edit that holds its input while a long text goes in (HoldsInput: the
// card's text) a click (a mouse button pressed, released or double-clicked, or a drag) is
// held the same way, with every key after it, and acts where it pointed in the text once
// the paste is in; that text edit also takes a paste key or a middle-click the guard would
// act on itself while it holds its input (it acts once the text going in is in). The letters typed in at once are one undo step of their own while the paste is
// read; when it lands they are taken back and typed again after it, so that the undo
// history is the one of a paste that landed at once (they join the paste's step as they
// would have; when nothing came they stay a step of their own, as Qt joins typing only
// where it follows on in its text); when anything else changed the text or moved the caret
// meanwhile they stay as typed. In a line field every key typed into it meanwhile is held and typed once the
// paste is in (or given up), so it comes after the pasted text too; the paste lands where
// it was asked for if the field still holds the text it held then, is still its window's
// focus, enabled and editable; otherwise the user is told (fieldChangedText). A paste into
// a line field is one undo step of its own, as Qt's paste is; a field that takes pastes in a
// form of its own (HasPasteForm: the card's title, on one line) is given that form, where
// the paste lands, by every paste the guard makes. A field whose keys belong to more than
// the field (KeysHaveOwners: the prompt field, shared by every card) has each held key
// typed with what it belonged to when it was typed, and whether the paste went in, and is
// told of every paste asked for in it and whether it was refused. One paste is on its way
// at a time: a further paste asked for meanwhile is not done, and the user is told
// (busyText; a paste key held with the keys typed meanwhile asks once they are typed).
// Hiding the field (leaving the card, switching a tab, closing the
// window or the sheet) or the program's end stops the read: nothing is pasted, the keys
// held are typed into the field, and when keys were typed meanwhile the user is told the
// paste was dropped (fieldChangedText). Every way the program ends flushes the views
// (QuitFlush), and the keys held are typed before any view flushes, so the last save
// holds them; a paste key among them pastes nothing then. Deleting the field, or the
// guard going, stops the read too.
class PasteGuard : public QObject {
    Q_OBJECT
public:
    explicit PasteGuard(QObject* parent = nullptr);
    ~PasteGuard() override;

    // What the user is told while a paste is read from another program.
    static QString pastingText();
    // Whether a paste is on its way (asked for, not in yet).
    bool isPasting() const { return pending_ != nullptr; }

    // Puts `text` over the characters [from, to) of `line` (at `from` when they are none)
    // as one undo step of its own, as Qt's paste does: Ctrl+Z takes back `text` alone, not
    // what was typed before it, and what is typed after it is undone apart.
    // A text longer than the room the field's maxLength leaves is cut, never inside a
    // character written with two code units.
    static void insertAsOneStep(QLineEdit* line, int from, int to, const QString& text);

    // Pastes `text`, handed over at once, into `line` over its selection (or at its caret)
    // as one undo step, in the field's own form (HasPasteForm); nothing when there is
    // neither text nor a selection, as with Qt's paste.
    static void pasteIntoLineNow(QLineEdit* line, const QString& text);

    // What a paste key pastes: Ctrl+Shift+Insert the selection where there is one, as a
    // text edit has it; the others the clipboard.
    static QClipboard::Mode modeOfPasteKey(const QKeyEvent* key);

    // What the user is told when a paste could not be read.
    static QString unansweredText();

    // Where the guard tells the user (the desktop application: its toast); nothing: untold.
    void setNotice(std::function<void(const QString&)> notice) { notice_ = std::move(notice); }
    // Takes back a notice given that no longer holds (the paste on its way is in, or was
    // given up): called with its text, it clears the toast if that text is still shown.
    void setNoticeWithdrawal(std::function<void(const QString&)> withdraw) { withdraw_ = std::move(withdraw); }

    // What the user is told when a line field's paste came but the field was left or changed.
    static QString fieldChangedText();

    // What the user is told when a paste is larger than can be taken.
    static QString tooLargeText();

    // What the user is told when a paste is asked for while another one is read.
    static QString busyText();

    // Whether a paste into `field` is on its way.
    bool isPastingInto(const QWidget* field) const { return pending_ && pending_->field == field; }

    // Whether the clipboard (or the selection) holds anything that could be pasted.
    static bool holdsData(QClipboard::Mode mode);

    // The content of the clipboard, the selection or a drop as a text field pastes it, each
    // format read from its owner once: its Markdown when the owner offers that first, its
    // rich text when `richText`, and its plain text. Empty when nothing is offered or the
    // owner did not hand over what it offered (then `*why`, when given, says so). Read by
    // Qt, on the calling thread: a paste of another program's text on X is not read here
    // (see paste()), as Qt 6.4's read loses a large text sent in small pieces.
    static std::unique_ptr<QMimeData> copyOf(const QMimeData* live, bool richText, QString* why = nullptr);

    // Pastes the clipboard (or the selection) into `field`, a text edit or a line field, at
    // its cursor from a copy read once (copyOf; another program's text on X: read on a
    // worker by XSelectionText, the paste landing later); says so when the owner did not
    // answer. Returns whether `field` is an editable text edit or line field.
    bool paste(QWidget* field, QClipboard::Mode mode);

    // The text field a paste in `widget` reaches: the widget itself when it is a line
    // field or a text edit, the text edit whose viewport it is, or nothing.
    static QWidget* textFieldOf(QWidget* widget);

    // One event of any object of the application (see AppInput); true: taken here.
    bool filter(QObject* watched, QEvent* event);

private:
    // A paste whose text is being read on a worker.
    struct Pending {
        QPointer<QWidget> field;
        bool line = false;  // a line field (else a text edit)
        // Where it lands: the start and the end of the selection (or the caret) when it was
        // asked for, each a cursor of its own that keeps its place when text is typed there
        // (a cursor's anchor would move along with it).
        QTextCursor from;
        QTextCursor to;
        // A line field's text and the selection (or the caret) when it was asked for.
        QString lineText;
        int lineFrom = 0;
        int lineTo = 0;
        // What was typed into the field since it was asked for and waits for it (every key
        // for a line field; for a text edit, from the first that is not a letter on), each
        // with what it belonged to then (KeysHaveOwners).
        struct HeldKey {
            std::unique_ptr<QEvent> event;
            QPointer<QObject> owner;
            // A mouse button's event on a field that holds its input (HoldsInput): where in
            // the text it pointed.
            std::optional<QTextCursor> at;
        };
        std::vector<HeldKey> held;
        // A text edit's selection (or caret) when it was asked for, and the letters typed
        // into it at once since, which are one undo step of their own (see typeLive).
        int askFrom = 0;
        int askTo = 0;
        std::vector<std::unique_ptr<QEvent>> live;
        int liveUndoSteps = -1;   // the document's undo steps after the last of them
        bool liveKept = true;     // nothing else changed the text or moved the caret since
        bool typingLive = false;  // one of them is being typed
        // Context of the connections that watch the text edit while the paste is read.
        std::unique_ptr<QObject> watch;
        bool typed = false;     // a key was typed into the field since
        bool richText = false;  // a text edit that takes rich text
        CancelToken cancel;
        QMetaObject::Connection gone;  // the field's deletion, which cancels
    };

    // The formats of `live` a text field pastes other than the text, read once;
    // `*hasText`: whether it offers text.
    static std::unique_ptr<QMimeData> copyExceptText(const QMimeData* live, bool richText, bool* hasText);
    // Of the formats an owner offers (as Qt names them, in its order), those a text edit
    // pastes besides the text: Markdown offered first, rich text when `richText`.
    static QStringList formatsBesidesText(const QStringList& offered, bool richText);
    // Adds `text` to `copy`; when nothing was handed over at all, `*why` gets `failure`.
    static void addText(QMimeData* copy, const QString& text, const QString& failure, QString* why);
    // Inserts `content` into `field` at its cursor, or tells why there is nothing to insert.
    void insert(QWidget* field, const QMimeData* content, const QString& why);
    // Starts reading another program's text (on `display`) for a paste into `field`.
    void pasteAside(QWidget* field, QClipboard::Mode mode, bool richText, const QByteArray& display);
    // Pastes into a line field: another program's text on X read aside, else as Qt does it.
    void pasteIntoLine(QLineEdit* line, QClipboard::Mode mode);
    // Starts the read of the paste set up in pending_.
    void startReading(QWidget* field, QClipboard::Mode mode, const QByteArray& display);
    static QCoro::Task<void> readAside(QPointer<PasteGuard> self, quint64 paste, QByteArray display, bool primary);
    // What the reader took for the paste on its way came (or could not be read, its status
    // says why): it lands.
    void land(XSelectionText read);
    // The same for a line field.
    void landInLine(Pending& pending, const QString& text, const QString& failure);
    static void insertIntoLine(QLineEdit* line, const Pending& pending, const QString& text);
    // Whether `event`, typed into the field of the paste on its way, waits for the paste.
    static bool waitsForPaste(const Pending& pending, const QEvent* event);
    // Notes where a paste into a text edit was asked for, and from then on what else
    // changes its text or moves its caret.
    static void watchTextEdit(Pending& pending, QWidget* field);
    // Types a letter into the text edit of the paste on its way at once, as one undo step
    // with the letters typed before it since the paste was asked for; false when it is
    // typed as usual instead (something else changed the text meanwhile).
    static bool typeLive(Pending& pending, QEvent* event);
    // Takes the letters typed in at once back (their undo step) and puts the caret where
    // the paste was asked for, when nothing else changed the text meanwhile: they are then
    // typed again after the paste (retypeLive). False: they stay as typed.
    static bool takeBackLive(Pending& pending, QWidget* field);
    static void retypeLive(Pending& pending, QWidget* field);
    // Types the keys held for a paste that landed or was given up into its field, in
    // their order (those after a key that took the focus on go where it went);
    // `pasteDropped`: the paste did not go in.
    void playHeld(Pending& pending, bool pasteDropped);
    // Gives the paste on its way up, if there is one (its read stops), and types the keys
    // held for it; the user is told when keys were typed meanwhile. For a field hidden,
    // and for quitting.
    void dropPending();
    // The same as the program ends, before its views flush: no paste starts meanwhile (a
    // paste key among the keys held pastes nothing).
    void dropForEnd();
    // Tells the user a paste asked for in `field` while another one is read is not done.
    void refuseWhileBusy(QWidget* field);
    // Gives the paste on its way up, if there is one (its read stops), and nothing else:
    // its field is being deleted, or the guard goes.
    void cancelPending();
    // Takes the paste on its way out of the guard, its notice withdrawn.
    std::unique_ptr<Pending> endPending();
    // Shows the context menu of a text field with the default menu policy for `event`:
    // createLineFieldMenu or createTextEditMenu, with the field's own entries
    // (ContextMenuEntries), its "Paste" through paste(); false for anything else.
    bool showContextMenu(QObject* watched, QContextMenuEvent* event);

    std::function<void(const QString&)> notice_;
    std::function<void(const QString&)> withdraw_;
    std::unique_ptr<Pending> pending_;
    quint64 pastes_ = 0;  // pastes read aside so far: which one a read that comes back is for
    bool ending_ = false;   // inside dropForEnd()
    QTimer pastingNotice_;  // says the paste is on its way once the read takes a moment
};

}  // namespace qn::ui
