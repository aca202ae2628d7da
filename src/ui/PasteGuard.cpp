#include "ui/PasteGuard.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

#include "core/Background.h"
#include "platform/QuitFlush.h"
#include "ui/HeldKeys.h"
#include "ui/ModifierKeys.h"
#include "ui/TextFieldMenu.h"
#include "ui/Timings.h"
#include "ui/XSelectionText.h"

namespace qn::ui {

namespace {

// A text edit's insertFromMimeData (protected, virtual) reached from outside the class:
// a pointer to the member, taken where the derived class may name it, called on any
// text edit. The field's own override (the card text's large-paste report) runs.
struct TextEditInsert : QTextEdit {
    static void insert(QTextEdit* edit, const QMimeData* source) {
        void (QTextEdit::*member)(const QMimeData*) = &TextEditInsert::insertFromMimeData;
        (edit->*member)(source);
    }
};
struct PlainTextEditInsert : QPlainTextEdit {
    static void insert(QPlainTextEdit* edit, const QMimeData* source) {
        void (QPlainTextEdit::*member)(const QMimeData*) = &PlainTextEditInsert::insertFromMimeData;
        (edit->*member)(source);
    }
};

// A text edit (not a line field) that takes pastes.
bool isEditableTextEdit(const QObject* object) {
    if (auto* edit = qobject_cast<const QTextEdit*>(object))
        return edit->textInteractionFlags() & Qt::TextEditable;
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(object))
        return plain->textInteractionFlags() & Qt::TextEditable;
    return false;
}

// A line field that takes pastes.
QLineEdit* editableLineField(QObject* object) {
    auto* line = qobject_cast<QLineEdit*>(object);
    return line && !line->isReadOnly() ? line : nullptr;
}

// A text field that takes pastes.
bool takesPaste(QObject* object) { return editableLineField(object) || isEditableTextEdit(object); }

bool isTextField(const QObject* object) {
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
           qobject_cast<const QPlainTextEdit*>(object);
}

bool isMiddleButtonEvent(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent*>(event)->button() == Qt::MiddleButton;
    default:
        return false;
    }
}

// The X display whose owner of the clipboard (or the selection) XSelectionText reads the
// text from, rather than Qt: the display of the application's windows, on the xcb
// platform, while another program owns it (a text of our own is handed over by Qt without
// X). Empty: Qt reads it (on other platforms too).
QByteArray xOwnerDisplay(QClipboard::Mode mode) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || QGuiApplication::platformName() != QLatin1String("xcb")) return QByteArray();
    if (mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard()) return QByteArray();
    return XSelectionText::applicationDisplay();
}

// A mouse button pressed, released or double-clicked, or the pointer dragged with one down.
bool isPointerEdit(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::MouseMove:
        return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
    default:
        return false;
    }
}

// The place in the text of a text edit a point of its viewport shows.
QTextCursor cursorAt(QWidget* field, QPoint point) {
    if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->cursorForPosition(point);
    return qobject_cast<QPlainTextEdit*>(field)->cursorForPosition(point);
}

// Where the place `at` of a text edit's text shows in its viewport.
QPointF pointOf(QWidget* field, const QTextCursor& at) {
    auto* edit = qobject_cast<QTextEdit*>(field);
    const QRect caret = edit ? edit->cursorRect(at) : qobject_cast<QPlainTextEdit*>(field)->cursorRect(at);
    return QPointF(caret.left(), caret.center().y());
}

// Key and input-method events, which a line field takes as typing.
bool isTyping(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod;
}

// A key pressed or text composed: what the user typed (a modifier pressed alone, a key
// released, a composition going on, are not).
bool isKeyTyped(const QEvent* event) {
    if (event->type() == QEvent::KeyPress) return !isModifierKey(static_cast<const QKeyEvent*>(event)->key());
    if (event->type() == QEvent::InputMethod)
        return !static_cast<const QInputMethodEvent*>(event)->commitString().isEmpty();
    return false;
}

// Typing that only puts text in at the caret: a letter (no Ctrl, Alt or Meta with it), an
// input method's text with nothing composed or replaced, a modifier alone, a release.
bool onlyInsertsText(const QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<const QKeyEvent*>(event);
            if (isModifierKey(key->key())) return true;
            const QString text = key->text();
            return !text.isEmpty() &&
                   !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                   std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
        }
        case QEvent::KeyRelease:
            return true;
        case QEvent::InputMethod: {
            const auto* input = static_cast<const QInputMethodEvent*>(event);
            return input->preeditString().isEmpty() && input->replacementLength() == 0 &&
                   input->attributes().isEmpty();
        }
        default:
            return false;
    }
}

// Ends the line field's undo step: its next edit is undone on its own. (A line field's
// step ends where its caret moves; its own paste ends one before and after the text.)
void endUndoStep(QLineEdit* line) {
    if (line->text().isEmpty()) return;
    const int at = line->cursorPosition();
    line->setCursorPosition(at > 0 ? at - 1 : at + 1);
    line->setCursorPosition(at);
}

// `text` as `line` takes a paste of it (HasPasteForm).
QString formOf(const QLineEdit* line, const QString& text) {
    const auto* form = dynamic_cast<const HasPasteForm*>(line);
    return form ? form->pasteForm(text) : text;
}

// As much of `text` as `line` has room for in place of `replaced` characters, never half
// of a character written with two code units (Qt's line field would cut there).
QString fittedInto(const QLineEdit* line, int replaced, const QString& text) {
    const qsizetype room = std::max<qsizetype>(0, line->maxLength() - (line->text().size() - replaced));
    if (text.size() <= room) return text;
    qsizetype cut = room;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut);
}

// Tells a field whose keys belong to more than itself that a paste was asked for in it.
void tellPasteAsked(QWidget* field, bool refused) {
    if (auto* owned = dynamic_cast<KeysHaveOwners*>(field)) owned->pasteAskedFor(refused);
}

QTextCursor textCursorOf(QWidget* field) {
    if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->textCursor();
    return qobject_cast<QPlainTextEdit*>(field)->textCursor();
}

void setTextCursorOf(QWidget* field, const QTextCursor& cursor) {
    if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setTextCursor(cursor);
    else qobject_cast<QPlainTextEdit*>(field)->setTextCursor(cursor);
}

void undoIn(QWidget* field) {
    if (auto* edit = qobject_cast<QTextEdit*>(field))
        edit->undo();
    else
        qobject_cast<QPlainTextEdit*>(field)->undo();
}

// What the user is told when the reader of another program's text took none.
QString failureOf(XSelectionText::Status status) {
    switch (status) {
    case XSelectionText::Status::ok:
    case XSelectionText::Status::noText:
    case XSelectionText::Status::cancelled: return QString();
    case XSelectionText::Status::tooLarge: return PasteGuard::tooLargeText();
    case XSelectionText::Status::unanswered:
    case XSelectionText::Status::noServer: return PasteGuard::unansweredText();
    }
    return QString();
}

}  // namespace

PasteGuard::PasteGuard(QObject* parent) : QObject(parent) {
    pastingNotice_.setSingleShot(true);
    connect(&pastingNotice_, &QTimer::timeout, this, [this] {
        if (pending_ && notice_) notice_(pastingText());
    });
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PasteGuard::dropPending);
    // Every way the program ends flushes the views first: the keys held go in before.
    QuitFlush::addHeldInput(this, [this] { dropForEnd(); });
}

PasteGuard::~PasteGuard() {
    // The worker stops at once; it holds nothing of ours.
    if (pending_) pending_->cancel.cancel();
}

QString PasteGuard::pastingText() { return QStringLiteral("Pasting…"); }

QString PasteGuard::unansweredText() {
    return QStringLiteral("Couldn't paste: the clipboard's owner did not answer in time.");
}

QString PasteGuard::fieldChangedText() {
    return QStringLiteral("Couldn't paste: the field was left or changed while the clipboard was read.");
}

QString PasteGuard::busyText() {
    return QStringLiteral("Couldn't paste: another paste is still being read. Paste again once it is in.");
}

QString PasteGuard::tooLargeText() {
    return QStringLiteral("Couldn't paste: the clipboard holds more than %1 MB of text.")
        .arg(XSelectionText::kMaxBytes / (1024 * 1024));
}

void PasteGuard::insertAsOneStep(QLineEdit* line, int from, int to, const QString& text) {
    endUndoStep(line);
    if (to > from)
        line->setSelection(from, to - from);
    else
        line->setCursorPosition(from);
    line->insert(fittedInto(line, to - from, text));
    endUndoStep(line);
}

void PasteGuard::pasteIntoLineNow(QLineEdit* line, const QString& text) {
    if (text.isEmpty() && !line->hasSelectedText()) return;
    const int from = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    const int to = line->hasSelectedText() ? line->selectionEnd() : from;
    insertAsOneStep(line, from, to, formOf(line, text));
}

QClipboard::Mode PasteGuard::modeOfPasteKey(const QKeyEvent* key) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const bool selection = clipboard && clipboard->supportsSelection() && key->key() == Qt::Key_Insert &&
                           key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    return selection ? QClipboard::Selection : QClipboard::Clipboard;
}

bool PasteGuard::holdsData(QClipboard::Mode mode) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    const QMimeData* data = clipboard->mimeData(mode);
    return data && !data->formats().isEmpty();
}

std::unique_ptr<QMimeData> PasteGuard::copyOf(const QMimeData* live, bool richText, QString* why) {
    if (why) why->clear();
    bool hasText = false;
    std::unique_ptr<QMimeData> copy = copyExceptText(live, richText, &hasText);
    if (hasText) {
        const QString text = live->text();
        // An owner that offered text and handed over nothing went, or did not answer
        // within Qt's wait.
        addText(copy.get(), text, unansweredText(), why);
    }
    return copy;
}

std::unique_ptr<QMimeData> PasteGuard::copyExceptText(const QMimeData* live, bool richText, bool* hasText) {
    *hasText = false;
    auto copy = std::make_unique<QMimeData>();
    if (!live) return copy;
    // One look at the owner's formats (X: one TARGETS request, which Qt keeps), then one
    // transfer for each format the text field uses, in the order it looks at them.
    const QStringList formats = live->formats();
    if (formats.isEmpty()) return copy;
    for (const QString& format : formatsBesidesText(formats, richText)) copy->setData(format, live->data(format));
    *hasText = formats.contains(QStringLiteral("text/plain")) ||
               formats.contains(QStringLiteral("text/plain;charset=utf-8")) ||
               formats.contains(QStringLiteral("text/uri-list"));
    return copy;
}

QStringList PasteGuard::formatsBesidesText(const QStringList& offered, bool richText) {
    // A text edit takes Markdown when it is what the owner offers first, rich text when
    // it accepts that.
    QStringList taken;
    if (!offered.isEmpty() && offered.first() == QLatin1String("text/markdown")) taken.append(offered.first());
    if (richText) {
        for (const QString& format : {QStringLiteral("application/x-qrichtext"), QStringLiteral("text/html")}) {
            if (offered.contains(format)) taken.append(format);
        }
    }
    return taken;
}

void PasteGuard::addText(QMimeData* copy, const QString& text, const QString& failure, QString* why) {
    // Nothing handed over: nothing is pasted, and the user is told why.
    if (!text.isEmpty()) copy->setText(text);
    else if (copy->formats().isEmpty() && why) *why = failure;
}

bool PasteGuard::paste(QWidget* field, QClipboard::Mode mode) {
    if (QLineEdit* line = editableLineField(field)) {
        pasteIntoLine(line, mode);
        return true;
    }
    if (!isEditableTextEdit(field)) return false;
    // One paste on its way at a time: the one asked for meanwhile is not done.
    if (pending_) {
        refuseWhileBusy(field);
        return true;
    }
    tellPasteAsked(field, false);
    auto* edit = qobject_cast<QTextEdit*>(field);
    const bool richText = edit && edit->acceptRichText();
    if (const QByteArray display = xOwnerDisplay(mode); !display.isEmpty()) {
        pasteAside(field, mode, richText, display);
        return true;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    QString why;
    const std::unique_ptr<QMimeData> content = copyOf(clipboard ? clipboard->mimeData(mode) : nullptr, richText, &why);
    insert(field, content.get(), why);
    return true;
}

void PasteGuard::insert(QWidget* field, const QMimeData* content, const QString& why) {
    // The owner may have gone while it was read, or not answered in time: an empty copy
    // pastes nothing.
    if (content->formats().isEmpty()) {
        if (!why.isEmpty() && notice_) notice_(why);
        return;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(field)) TextEditInsert::insert(edit, content);
    else PlainTextEditInsert::insert(qobject_cast<QPlainTextEdit*>(field), content);
}

void PasteGuard::pasteIntoLine(QLineEdit* line, QClipboard::Mode mode) {
    if (pending_) {
        refuseWhileBusy(line);
        return;
    }
    tellPasteAsked(line, false);
    // The selection is pasted at the caret a middle-click put there, over nothing (as Qt does).
    if (mode == QClipboard::Selection) line->deselect();
    const QByteArray display = xOwnerDisplay(mode);
    if (display.isEmpty()) {
        // Qt hands a text of our own (or one on another platform) over at once.
        pasteIntoLineNow(line, QGuiApplication::clipboard()->text(mode));
        return;
    }
    // Only the text: no other format of the owner is asked for on this thread.
    pending_ = std::make_unique<Pending>();
    pending_->field = line;
    pending_->line = true;
    pending_->lineText = line->text();
    pending_->lineFrom = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    pending_->lineTo = line->hasSelectedText() ? line->selectionEnd() : pending_->lineFrom;
    startReading(line, mode, display);
}

void PasteGuard::pasteAside(QWidget* field, QClipboard::Mode mode, bool richText, const QByteArray& display) {
    // The owner's formats are read aside as well: nothing is asked of it on this thread.
    pending_ = std::make_unique<Pending>();
    pending_->richText = richText;
    pending_->field = field;
    // Text typed at the caret meanwhile goes in after where the paste lands.
    const QTextCursor caret = textCursorOf(field);
    pending_->from = QTextCursor(caret.document());
    pending_->from.setPosition(caret.selectionStart());
    pending_->from.setKeepPositionOnInsert(true);
    pending_->to = QTextCursor(caret.document());
    pending_->to.setPosition(caret.selectionEnd());
    pending_->to.setKeepPositionOnInsert(true);
    watchTextEdit(*pending_, field);
    startReading(field, mode, display);
}

void PasteGuard::startReading(QWidget* field, QClipboard::Mode mode, const QByteArray& display) {
    if (ending_ || !field->isVisible()) {
        // Asked for by a key held for a paste that was dropped as its field went out of
        // sight (it would land nowhere to be seen), or as the program ends.
        endPending();
        if (notice_) notice_(fieldChangedText());
        return;
    }
    pending_->gone = connect(field, &QObject::destroyed, this, &PasteGuard::cancelPending);
    pastingNotice_.start(timings().pastingNoticeMs);
    readAside(QPointer<PasteGuard>(this), ++pastes_, display, mode == QClipboard::Selection);
}

QCoro::Task<void> PasteGuard::readAside(QPointer<PasteGuard> self, quint64 paste, QByteArray display, bool primary) {
    // The token is taken before the first wait, while the paste is surely there. A line
    // field takes the text alone; a text edit its other formats too. The task is made in a
    // statement of its own: GCC 12 destroys a temporary with a destructor inside a
    // co_await expression twice.
    XSelectionText::FormatChoice alsoRead;
    if (!self->pending_->line) {
        alsoRead = [richText = self->pending_->richText](const QStringList& offered) {
            return formatsBesidesText(offered, richText);
        };
    }
    auto reading = inBackground([display, primary, cancel = self->pending_->cancel, alsoRead] {
        return XSelectionText::read(display, primary, XSelectionText::kAnswerMs, XSelectionText::kMaxBytes, cancel,
                                    alsoRead);
    });
    XSelectionText read = co_await std::move(reading);
    // The paste may have been given up meanwhile (and another one asked for).
    if (!self || !self->pending_ || self->pastes_ != paste) co_return;
    self->land(std::move(read));
}

void PasteGuard::land(XSelectionText read) {
    const std::unique_ptr<Pending> pending = endPending();
    const QString failure = failureOf(read.status);
    if (pending->line) {
        landInLine(*pending, read.text, failure);
        return;
    }
    auto copy = std::make_unique<QMimeData>();
    for (const auto& [format, data] : std::as_const(read.formats)) copy->setData(format, data);
    QString why;
    addText(copy.get(), read.text, failure, &why);
    read = XSelectionText();
    QWidget* field = pending->field.data();
    if (!field) return;
    if (!dynamic_cast<JudgesItsPastes*>(field) && (!takesPaste(field) || !field->isEnabled())) {
        // Made read-only or disabled while it was read: what it asked for is no more.
        if (notice_) notice_(fieldChangedText());
        playHeld(*pending, true);
        return;
    }
    if (takesPaste(field) && field->isEnabled() && takeBackLive(*pending, field)) {
        // As if it had landed at once: the paste where it was asked for, then the letters
        // typed meanwhile, then the keys held.
        insert(field, copy.get(), why);
        retypeLive(*pending, field);
        playHeld(*pending, !why.isEmpty());
        return;
    }
    // Into the place the paste was asked for; a caret the user moved (or typed on) since
    // stays with the text around it.
    const QTextCursor user = textCursorOf(field);
    const int from = pending->from.position(), to = std::max(from, pending->to.position());
    const bool moved = user.selectionStart() != from || user.selectionEnd() != to;
    if (moved) {
        QTextCursor at(pending->from.document());
        at.setPosition(from);
        at.setPosition(to, QTextCursor::KeepAnchor);
        setTextCursorOf(field, at);
    }
    insert(field, copy.get(), why);
    if (moved) setTextCursorOf(field, user);
    // (Nothing offered is nothing to wait for; an owner that did not answer drops the paste.)
    playHeld(*pending, !why.isEmpty());
}

void PasteGuard::watchTextEdit(Pending& pending, QWidget* field) {
    const QTextCursor caret = textCursorOf(field);
    pending.askFrom = caret.selectionStart();
    pending.askTo = caret.selectionEnd();
    pending.watch = std::make_unique<QObject>();
    Pending* watched = &pending;
    const auto changed = [watched] {
        if (!watched->typingLive) watched->liveKept = false;
    };
    connect(caret.document(), &QTextDocument::contentsChange, pending.watch.get(), changed);
    if (auto* edit = qobject_cast<QTextEdit*>(field))
        connect(edit, &QTextEdit::cursorPositionChanged, pending.watch.get(), changed);
    else
        connect(qobject_cast<QPlainTextEdit*>(field), &QPlainTextEdit::cursorPositionChanged,
                pending.watch.get(), changed);
}

bool PasteGuard::typeLive(Pending& pending, QEvent* event) {
    QWidget* field = pending.field.data();
    QTextCursor caret = textCursorOf(field);
    QTextDocument* doc = caret.document();
    if (!pending.liveKept || !doc->isUndoRedoEnabled()) return false;
    if (!pending.live.empty() && doc->availableUndoSteps() != pending.liveUndoSteps) {
        pending.liveKept = false;
        return false;
    }
    // One undo step: the first letter begins it, the others join it. Neither joins the
    // typing before the paste was asked for, so that the step can be taken back alone.
    if (pending.live.empty())
        caret.beginEditBlock();
    else
        caret.joinPreviousEditBlock();
    std::unique_ptr<QEvent> typed(event->clone());
    pending.typingLive = true;
    QCoreApplication::sendEvent(field, typed.get());
    caret.endEditBlock();  // the document reports the change here
    pending.typingLive = false;
    pending.liveUndoSteps = doc->availableUndoSteps();
    event->setAccepted(typed->isAccepted());
    pending.live.push_back(std::move(typed));
    return true;
}

bool PasteGuard::takeBackLive(Pending& pending, QWidget* field) {
    if (pending.live.empty() || !pending.liveKept) return false;
    QTextDocument* doc = textCursorOf(field).document();
    if (doc->availableUndoSteps() != pending.liveUndoSteps) return false;
    pending.watch.reset();
    undoIn(field);
    // The text is as it was when the paste was asked for.
    const int end = doc->characterCount() - 1;
    QTextCursor at(doc);
    at.setPosition(std::clamp(pending.askFrom, 0, end));
    at.setPosition(std::clamp(pending.askTo, 0, end), QTextCursor::KeepAnchor);
    setTextCursorOf(field, at);
    return true;
}

void PasteGuard::retypeLive(Pending& pending, QWidget* field) {
    const std::vector<std::unique_ptr<QEvent>> live = std::move(pending.live);
    QPointer<QWidget> to(field);
    for (const std::unique_ptr<QEvent>& event : live) {
        if (!to) return;
        QCoreApplication::sendEvent(to, event.get());
    }
}

void PasteGuard::landInLine(Pending& pending, const QString& text, const QString& failure) {
    auto* line = qobject_cast<QLineEdit*>(pending.field.data());
    if (!line) return;
    bool dropped = false;
    if (text.isEmpty()) {
        dropped = !failure.isEmpty();
        if (dropped && notice_) notice_(failure);
    } else if (line->isVisible() && line->isEnabled() && !line->isReadOnly() && line->window()->focusWidget() == line &&
               line->text() == pending.lineText) {
        insertIntoLine(line, pending, text);
    } else {
        // The user went to another field, or the text changed under the paste (a reload,
        // a drop): where it was asked for is no longer there.
        dropped = true;
        if (notice_) notice_(fieldChangedText());
    }
    playHeld(pending, dropped);
}

bool PasteGuard::waitsForPaste(const Pending& pending, const QEvent* event) {
    // In a text edit a letter goes in at once (after where the paste lands), unless keys
    // wait already: they keep their order.
    return pending.line || !pending.held.empty() || !onlyInsertsText(event);
}

void PasteGuard::playHeld(Pending& pending, bool pasteDropped) {
    // After the paste: into the field, until one of them (Tab, Return) takes the focus on;
    // the rest go where it went, as they would have without the wait.
    std::vector<Pending::HeldKey> held = std::move(pending.held);
    if (held.empty() || !pending.field) return;
    const bool hadFocus = pending.field->window()->focusWidget() == pending.field;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!pending.field) return;
        QWidget* to = pending.field.data();
        QWidget* focus = to->window()->focusWidget();
        if (hadFocus && focus) to = focus;
        if (pending_ && pending_->field == to) {
            // One of them asked for another paste: the rest wait for that one.
            for (std::size_t j = i; j < held.size(); ++j) pending_->held.push_back(std::move(held[j]));
            return;
        }
        if (held[i].at) {
            // A click acts where it pointed in the field's text.
            QWidget* field = pending.field.data();
            const auto* mouse = static_cast<const QMouseEvent*>(held[i].event.get());
            QWidget* viewport = static_cast<QAbstractScrollArea*>(field)->viewport();
            const QPointF at = pointOf(field, *held[i].at);
            QMouseEvent again(mouse->type(), at, viewport->mapToGlobal(at), mouse->button(), mouse->buttons(),
                              mouse->modifiers(), mouse->pointingDevice());
            QCoreApplication::sendEvent(viewport, &again);
            continue;
        }
        // A field whose keys belong to more than itself types each with what it belonged to.
        auto* owned = to == pending.field ? dynamic_cast<KeysHaveOwners*>(to) : nullptr;
        if (owned)
            owned->playHeldKey(held[i].event.get(), held[i].owner, pasteDropped);
        else
            QCoreApplication::sendEvent(to, held[i].event.get());
    }
}

void PasteGuard::insertIntoLine(QLineEdit* line, const Pending& pending, const QString& text) {
    // Where the paste was asked for, over what was selected then; a caret the user moved
    // since (a click) stays with the text around it.
    const int userFrom = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    const int userTo = line->hasSelectedText() ? line->selectionEnd() : userFrom;
    const bool moved = userFrom != pending.lineFrom || userTo != pending.lineTo;
    const qsizetype before = line->text().size();
    insertAsOneStep(line, pending.lineFrom, pending.lineTo, formOf(line, text));
    if (!moved) return;
    const int grown = static_cast<int>(line->text().size() - before);
    const auto after = [&](int at) { return at <= pending.lineFrom ? at : std::max(at, pending.lineTo) + grown; };
    if (userFrom == userTo) line->setCursorPosition(after(userFrom));
    else line->setSelection(after(userFrom), after(userTo) - after(userFrom));
}

void PasteGuard::refuseWhileBusy(QWidget* field) {
    tellPasteAsked(field, true);
    if (notice_) notice_(busyText());
}

void PasteGuard::dropPending() {
    if (!pending_) return;
    pending_->cancel.cancel();
    const std::unique_ptr<Pending> pending = endPending();
    // Keys typed meanwhile were meant to follow the paste: the user hears it is not there.
    if (pending->typed && notice_) notice_(fieldChangedText());
    playHeld(*pending, true);
}

void PasteGuard::dropForEnd() {
    const QScopedValueRollback<bool> ending(ending_, true);
    dropPending();
}

void PasteGuard::cancelPending() {
    if (!pending_) return;
    pending_->cancel.cancel();
    endPending();
}

std::unique_ptr<PasteGuard::Pending> PasteGuard::endPending() {
    std::unique_ptr<Pending> pending = std::move(pending_);
    disconnect(pending->gone);
    pastingNotice_.stop();
    if (withdraw_) withdraw_(pastingText());
    return pending;
}

QWidget* PasteGuard::textFieldOf(QWidget* widget) {
    if (!widget) return nullptr;
    if (isTextField(widget)) return widget;
    // Text edits take their mouse events on their viewport.
    auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
    if (area && area->viewport() == widget && isTextField(area)) return area;
    return nullptr;
}

bool PasteGuard::filter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Hide) {
        // The field of the paste on its way went out of sight: the card was left, a tab
        // switched, the window closed.
        if (pending_ && watched == pending_->field) dropPending();
        return false;
    }
    if (pending_ && !pending_->line && isPointerEdit(event) && dynamic_cast<HoldsInput*>(pending_->field.data()) &&
        watched != pending_->field && watched->isWidgetType() &&
        textFieldOf(static_cast<QWidget*>(watched)) == pending_->field) {
        // A click into a field that holds its input while a text goes in waits for the paste
        // with the keys, and acts where it pointed in the text (the text after it moves on
        // as the paste lands before it).
        QTextCursor at = cursorAt(pending_->field, static_cast<QMouseEvent*>(event)->position().toPoint());
        at.setKeepPositionOnInsert(at.position() == at.document()->characterCount() - 1);
        pending_->held.push_back({std::unique_ptr<QEvent>(event->clone()), nullptr, at});
        pending_->typed = true;
        event->accept();
        return true;
    }
    if (pending_ && watched == pending_->field && isTyping(type) && !pending_->typingLive) {
        // Typed into the field while a paste into it is read.
        pending_->typed = pending_->typed || isKeyTyped(event);
        if (waitsForPaste(*pending_, event)) {
            auto* owned = dynamic_cast<KeysHaveOwners*>(pending_->field.data());
            pending_->held.push_back(
                {std::unique_ptr<QEvent>(event->clone()), owned ? owned->keyOwner() : nullptr, std::nullopt});
            return true;
        }
        // A letter into a text edit goes in at once, in an undo step of its own.
        if (!pending_->line && isKeyTyped(event) && typeLive(*pending_, event)) return true;
    }
    if (type == QEvent::ContextMenu) return showContextMenu(watched, static_cast<QContextMenuEvent*>(event));
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick) {
        return false;
    }
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // A field that holds its input meanwhile (a long text going in) takes a paste key or a
    // middle-click in its turn, after what came before it.
    if (auto* holder = dynamic_cast<HoldsInput*>(textFieldOf(widget)); holder && holder->holdInput(widget, event))
        return true;
    const QClipboard* clipboard = QGuiApplication::clipboard();

    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        QWidget* field = textFieldOf(widget);
        // A field that takes no paste (read-only) pastes nothing: nobody is asked anything.
        if (!field || !takesPaste(field)) return false;
        const QClipboard::Mode mode = modeOfPasteKey(static_cast<QKeyEvent*>(event));
        if (!xOwnerDisplay(mode).isEmpty()) {
            // Another program's: read aside, nothing asked of its owner here.
            paste(field, mode);
            event->accept();
            return true;
        }
        if (!holdsData(mode)) return true;
        if (!isEditableTextEdit(field)) return false;
        paste(field, mode);
        event->accept();
        return true;
    }
    if (isMiddleButtonEvent(event)) {
        if (!clipboard || !clipboard->supportsSelection()) return false;
        QWidget* field = textFieldOf(widget);
        if (!field || !takesPaste(field)) return false;
        const bool aside = !xOwnerDisplay(QClipboard::Selection).isEmpty();
        if (editableLineField(field) && aside) {
            // The release pastes where it lands (as Qt does), read aside.
            if (type != QEvent::MouseButtonRelease) return false;
            auto* line = static_cast<QLineEdit*>(field);
            if (!pending_)
                line->setCursorPosition(line->cursorPositionAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
            paste(field, QClipboard::Selection);
            event->accept();
            return true;
        }
        // (Another program's selection is not asked here whether it holds anything: the
        // paste reads it aside.)
        if (!aside && !holdsData(QClipboard::Selection)) return true;
        // The release pastes the selection where it lands, in a text edit's viewport.
        if (type != QEvent::MouseButtonRelease || field == widget || !isEditableTextEdit(field)) return false;
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setTextCursor(edit->cursorForPosition(at));
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setTextCursor(plain->cursorForPosition(at));
        paste(field, QClipboard::Selection);
        event->accept();
        return true;
    }
    return false;
}

bool PasteGuard::showContextMenu(QObject* watched, QContextMenuEvent* event) {
    // In place of Qt's standard menu (what a text field shows by default), which asks the
    // clipboard on this thread to enable its "Paste".
    if (!watched->isWidgetType()) return false;
    QWidget* field = textFieldOf(static_cast<QWidget*>(watched));
    if (!field || field->contextMenuPolicy() != Qt::DefaultContextMenu) return false;
    auto* line = qobject_cast<QLineEdit*>(field);
    // A text edit takes a click's menu on its viewport (one sent to the text edit itself
    // goes on to its parent), a key's (the Menu key) on itself.
    if (!line && field == watched && event->reason() != QContextMenuEvent::Keyboard) return false;
    auto pasteInto = [this, field = QPointer<QWidget>(field)] {
        if (field) paste(field, QClipboard::Clipboard);
    };
    QMenu* menu = line ? createLineFieldMenu(line, std::move(pasteInto))
                       : createTextEditMenu(field, event->pos(), std::move(pasteInto));
    event->accept();
    // (A text edit that offers nothing to do with its text shows no menu, as with Qt.)
    if (!menu) return true;
    if (auto* entries = dynamic_cast<ContextMenuEntries*>(field)) entries->addContextMenuEntries(menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    return true;
}

}  // namespace qn::ui
