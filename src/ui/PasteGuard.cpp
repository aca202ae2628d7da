#include "ui/PasteGuard.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <algorithm>

#include "core/Background.h"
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

// The name of the property that marks a context menu's "Paste" as performed by the guard.
constexpr const char* kRoutedProperty = "qn_paste_routed";

// The object name Qt gives the "Paste" action of the standard context menus of line
// fields and text edits.
constexpr QLatin1StringView kPasteActionName("edit-paste");

// A text edit (not a line field) that takes pastes.
bool isEditableTextEdit(const QObject* object) {
    if (auto* edit = qobject_cast<const QTextEdit*>(object))
        return edit->textInteractionFlags() & Qt::TextEditable;
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(object))
        return plain->textInteractionFlags() & Qt::TextEditable;
    return false;
}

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

// Whether `event` may choose an action of a menu.
bool maySelectMenuAction(const QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) return true;
    if (event->type() != QEvent::KeyPress) return false;
    switch (static_cast<const QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        return true;
    default:
        // A mnemonic letter chooses an action too.
        return !static_cast<const QKeyEvent*>(event)->text().isEmpty();
    }
}

// Whether the text of the clipboard (or the selection) is read from its owner by
// XSelectionText rather than by Qt: on the xcb platform, while another program owns it
// (a text of our own is handed over by Qt without X).
bool readsFromXOwner(const QClipboard* clipboard, QClipboard::Mode mode) {
    if (!clipboard || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    return mode == QClipboard::Selection ? !clipboard->ownsSelection() : !clipboard->ownsClipboard();
}

QTextCursor textCursorOf(QWidget* field) {
    if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->textCursor();
    return qobject_cast<QPlainTextEdit*>(field)->textCursor();
}

void setTextCursorOf(QWidget* field, const QTextCursor& cursor) {
    if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setTextCursor(cursor);
    else qobject_cast<QPlainTextEdit*>(field)->setTextCursor(cursor);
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
        connect(app, &QCoreApplication::aboutToQuit, this, &PasteGuard::cancelPending);
}

PasteGuard::~PasteGuard() {
    // The worker stops at once; it holds nothing of ours.
    if (pending_) pending_->cancel.cancel();
}

QString PasteGuard::pastingText() { return QStringLiteral("Pasting…"); }

QString PasteGuard::unansweredText() {
    return QStringLiteral("Couldn't paste: the clipboard's owner did not answer in time.");
}

QString PasteGuard::tooLargeText() {
    return QStringLiteral("Couldn't paste: the clipboard holds more than %1 MB of text.")
        .arg(XSelectionText::kMaxBytes / (1024 * 1024));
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
    const QString markdown = QStringLiteral("text/markdown");
    if (formats.first() == markdown) copy->setData(markdown, live->data(markdown));
    if (richText) {
        for (const QString& format : {QStringLiteral("application/x-qrichtext"), QStringLiteral("text/html")}) {
            if (formats.contains(format)) copy->setData(format, live->data(format));
        }
    }
    *hasText = formats.contains(QStringLiteral("text/plain")) ||
               formats.contains(QStringLiteral("text/plain;charset=utf-8")) ||
               formats.contains(QStringLiteral("text/uri-list"));
    return copy;
}

void PasteGuard::addText(QMimeData* copy, const QString& text, const QString& failure, QString* why) {
    // Nothing handed over: nothing is pasted, and the user is told why.
    if (!text.isEmpty()) copy->setText(text);
    else if (copy->formats().isEmpty() && why) *why = failure;
}

bool PasteGuard::paste(QWidget* field, QClipboard::Mode mode) {
    if (!isEditableTextEdit(field)) return false;
    // One paste on its way at a time: the one asked for meanwhile is dropped.
    if (pending_) return true;
    auto* edit = qobject_cast<QTextEdit*>(field);
    const bool richText = edit && edit->acceptRichText();
    if (readsFromXOwner(QGuiApplication::clipboard(), mode)) {
        pasteAside(field, mode, richText);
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

void PasteGuard::pasteAside(QWidget* field, QClipboard::Mode mode, bool richText) {
    bool hasText = false;
    std::unique_ptr<QMimeData> copy =
        copyExceptText(QGuiApplication::clipboard()->mimeData(mode), richText, &hasText);
    if (!hasText) {
        insert(field, copy.get(), QString());
        return;
    }
    pending_ = std::make_unique<Pending>();
    pending_->field = field;
    // Text typed at the caret meanwhile goes in after where the paste lands.
    const QTextCursor caret = textCursorOf(field);
    pending_->from = QTextCursor(caret.document());
    pending_->from.setPosition(caret.selectionStart());
    pending_->from.setKeepPositionOnInsert(true);
    pending_->to = QTextCursor(caret.document());
    pending_->to.setPosition(caret.selectionEnd());
    pending_->to.setKeepPositionOnInsert(true);
    pending_->copy = std::move(copy);
    pending_->gone = connect(field, &QObject::destroyed, this, &PasteGuard::cancelPending);
    pastingNotice_.start(timings().pastingNoticeMs);
    readAside(QPointer<PasteGuard>(this), ++pastes_, mode == QClipboard::Selection);
}

QCoro::Task<void> PasteGuard::readAside(QPointer<PasteGuard> self, quint64 paste, bool primary) {
    // The token is taken before the first wait, while the paste is surely there. The task
    // is made in a statement of its own: GCC 12 destroys a temporary with a destructor
    // inside a co_await expression twice.
    auto reading = inBackground([primary, cancel = self->pending_->cancel] {
        return XSelectionText::read(primary, XSelectionText::kAnswerMs, XSelectionText::kMaxBytes, cancel);
    });
    XSelectionText read = co_await std::move(reading);
    // The paste may have been given up meanwhile (and another one asked for).
    if (!self || !self->pending_ || self->pastes_ != paste) co_return;
    self->land(std::move(read.text), failureOf(read.status));
}

void PasteGuard::land(QString text, const QString& failure) {
    const std::unique_ptr<Pending> pending = endPending();
    QString why;
    addText(pending->copy.get(), text, failure, &why);
    text = QString();
    QWidget* field = pending->field.data();
    if (!field) return;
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
    insert(field, pending->copy.get(), why);
    if (moved) setTextCursorOf(field, user);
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
        // The field of the paste on its way went out of sight: the card was left, the
        // window closed.
        if (pending_ && watched == pending_->field) cancelPending();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick && type != QEvent::Show) {
        return false;
    }
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    const QClipboard* clipboard = QGuiApplication::clipboard();

    if (type == QEvent::Show) {
        routeContextMenuPaste(widget);
        return false;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        QWidget* field = textFieldOf(widget);
        if (!field) return false;
        // As a text edit does it: Ctrl+Shift+Insert pastes the selection where there is one.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool selection = clipboard && clipboard->supportsSelection() && key->key() == Qt::Key_Insert &&
                               key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
        const QClipboard::Mode mode = selection && isEditableTextEdit(field) ? QClipboard::Selection
                                                                             : QClipboard::Clipboard;
        if (!holdsData(mode)) return true;
        if (!isEditableTextEdit(field)) return false;
        paste(field, mode);
        event->accept();
        return true;
    }
    if (isMiddleButtonEvent(event)) {
        if (!clipboard || !clipboard->supportsSelection()) return false;
        QWidget* field = textFieldOf(widget);
        if (!field) return false;
        if (!holdsData(QClipboard::Selection)) return true;
        // The release pastes the selection where it lands, in a text edit's viewport.
        if (type != QEvent::MouseButtonRelease || field == widget || !isEditableTextEdit(field)) return false;
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setTextCursor(edit->cursorForPosition(at));
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setTextCursor(plain->cursorForPosition(at));
        paste(field, QClipboard::Selection);
        event->accept();
        return true;
    }
    // The clipboard may have emptied since the menu opened: its "Paste" is chosen only
    // while there is something to paste.
    if (auto* menu = qobject_cast<QMenu*>(widget); menu && maySelectMenuAction(event)) {
        QAction* paste = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->objectName() == kPasteActionName && action->isEnabled()) paste = action;
        }
        if (paste && !holdsData(QClipboard::Clipboard)) paste->setEnabled(false);
    }
    return false;
}

void PasteGuard::routeContextMenuPaste(QWidget* widget) {
    // A text edit's standard context menu is its child; its "Paste" is performed here.
    auto* menu = qobject_cast<QMenu*>(widget);
    if (!menu || !isEditableTextEdit(menu->parentWidget())) return;
    for (QAction* action : menu->actions()) {
        if (action->objectName() != kPasteActionName || action->property(kRoutedProperty).toBool()) continue;
        action->setProperty(kRoutedProperty, true);
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this, field = QPointer<QWidget>(menu->parentWidget())] {
            if (field) paste(field, QClipboard::Clipboard);
        });
    }
}

}  // namespace qn::ui
