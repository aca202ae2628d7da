#include "ui/editor/QNTextView.h"

#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>

#include "app/editor/CaretMap.h"
#include "app/editor/PasteTriage.h"
#include "core/Background.h"
#include "platform/QuitFlush.h"
#include "ui/ModifierKeys.h"
#include "ui/LongWords.h"
#include "ui/PasteGuard.h"
#include "ui/Theme.h"
#include "ui/editor/MDFormat.h"
#include "ui/editor/MarkdownHighlighter.h"
#include "ui/editor/SpellChecker.h"

namespace qn::ui {

namespace {

QPointer<QNTextView>& currentView() {
    static QPointer<QNTextView> view;
    return view;
}

const char* const kBlockMime = "application/x-orvex-note-block-id";

// Whether the document's layout placed the lines of `block` (the layout goes from the
// top down; a paragraph it did not reach yet has no lines).
bool hasLines(const QTextBlock& block) {
    const QTextLayout* layout = block.layout();
    return layout && layout->lineCount() > 0;
}

// Where the piece of `text` from `from` ends: after a line end near `size` characters on
// (a CR LF stays whole), or all of it when little more is left.
qsizetype pieceEnd(const QString& text, qsizetype from, qsizetype size) {
    if (text.size() - from <= size + size / 2) return text.size();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), from + size);
    if (lineEnd > 0 && lineEnd - from < 2 * size) return lineEnd + 1;
    qsizetype cut = from + size;
    if (text[cut - 1].isHighSurrogate()) --cut;
    return cut;
}

// `raw` as the document takes it in: each line end (CR LF, CR, a paragraph or frame
// separator) a line feed.
QString asInserted(const QString& raw) {
    QString text = raw;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        if (c == QLatin1Char('\r') || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1))
            c = QLatin1Char('\n');
    }
    return text;
}

bool isPasteKey(const QEvent* e) {
    return e && e->type() == QEvent::KeyPress && static_cast<const QKeyEvent*>(e)->matches(QKeySequence::Paste);
}

bool isPointerEvent(const QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return true;
    default:
        return false;
    }
}

bool isFormattingKey(const QKeyEvent* e) {
    if ((e->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
    return e->key() == Qt::Key_B || e->key() == Qt::Key_I || e->key() == Qt::Key_K;
}

// -1 for Page Up, 1 for Page Down (with Shift: selecting), else 0.
int pageDirection(const QKeyEvent* e) {
    if (e->matches(QKeySequence::MoveToPreviousPage) || e->matches(QKeySequence::SelectPreviousPage)) return -1;
    if (e->matches(QKeySequence::MoveToNextPage) || e->matches(QKeySequence::SelectNextPage)) return 1;
    return 0;
}

// The scroll area that shows `widget` (the nearest one around it), or nothing.
QAbstractScrollArea* scrollAreaAround(const QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area;
    }
    return nullptr;
}

}  // namespace

MDFocus& MDFocus::instance() {
    static MDFocus* focus = new MDFocus;  // lives as long as the process
    return *focus;
}

QN_SEAM(int) QNTextView::spellDelayMs() {
    static int ms = 400;
    return ms;
}

QNTextView::QNTextView(QWidget* parent)
    : QTextEdit(parent), highlighter_(nullptr), spellTimer_(new QTimer(this)), heightTimer_(new QTimer(this)),
      loadTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("textBlockView"));
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    document()->setDocumentMargin(0);
    setViewportMargins(px(2), px(4), px(2), px(4));
    // No background of its own: the row's shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QPalette pal = palette();
    pal.setColor(QPalette::PlaceholderText, color(ColorRole::tertiaryLabel, pal));
    setPalette(pal);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    highlighter_ = new MarkdownHighlighter(document(), palette());
    // The part of the text the user sees is styled first: the viewport's unobscured part
    // (the card editor's scroll area shows a piece of a long text), with a few lines more
    // above and below it.
    highlighter_->setVisibleRange([this] { return shownRange(4, 0); });
    // Spelling: misspelt words in view get a wavy underline as extra selections (never text
    // formats, which the highlighter owns), a moment after the last change.
    spellTimer_->setSingleShot(true);
    connect(spellTimer_, &QTimer::timeout, this, &QNTextView::checkSpelling);
    connect(this, &QTextEdit::textChanged, this, [this] { spellTimer_->start(spellDelayMs()); });
    SpellChecker& speller = SpellChecker::shared();
    connect(&speller, &SpellChecker::ready, this, &QNTextView::checkSpelling);
    speller.prepare();
    // The layout reports its size as it lays out a long text step by step, and once more
    // when it is done.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { reportHeight(); });
    heightTimer_->setSingleShot(true);
    heightTimer_->setInterval(50);
    connect(heightTimer_, &QTimer::timeout, this, &QNTextView::reportHeight);
    loadTimer_->setSingleShot(true);
    loadTimer_->setInterval(0);
    connect(loadTimer_, &QTimer::timeout, this, &QNTextView::loadPiece);
    // The program's end types the keys that wait for a text going in, before the views
    // flush.
    QuitFlush::addHeldInput(this, [this] { landForEnd(); });
}

QNTextView::~QNTextView() {
    if (currentView() == this) {
        currentView() = nullptr;
        Q_EMIT MDFocus::instance().mdFocusChanged(nullptr);
    }
}

QNTextView* QNTextView::current() { return currentView().data(); }

#ifdef QN_TEST_SEAMS
bool& QNTextView::checkFollowedText() {
    static bool check = false;
    return check;
}
#endif

QString QNTextView::text() const {
    // The highlighter follows the document through each change; reading the document
    // whole would walk every paragraph on every key.
    QString raw = highlighter_->text();
#ifdef QN_TEST_SEAMS
    if (checkFollowedText()) {
        QString whole = document()->toRawText();
        whole.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        if (whole != raw) qFatal("the text followed through the changes is not the document's text");
    }
#endif
    if (pasteAt_) {
        raw.insert(pasteAt_->position(), loadRest_);
    } else if (!loadRest_.isEmpty()) {
        raw += loadRest_;
    }
    return raw;
}

void QNTextView::startLoading(const QString& text) {
    const qsizetype cut = pieceEnd(text, 0, kLoadPieceChars);
    loadRest_ = text.mid(cut);
    setPlainText(text.left(cut));
    if (isLoading()) loadTimer_->start();
}

// A long paste: its first piece now, as a normal paste, and the rest a piece at a time
// (see loadPiece), where the first one ended. The edit is reported now, whole. `text` is
// `raw` as the document takes it (asInserted).
void QNTextView::startPaste(const QString& text, const QString& raw) {
    QTextDocument* doc = document();
    const qsizetype cut = pieceEnd(text, 0, kLoadPieceChars);
    const int start = textCursor().selectionStart();
    QMimeData first;
    first.setText(text.left(cut));
    loadingPiece_ = true;
    QTextEdit::insertFromMimeData(&first);
    loadingPiece_ = false;
    loadRest_ = text.mid(cut);
    pasteAt_ = QTextCursor(doc);
    pasteAt_->setPosition(textCursor().position());
    pasteStart_ = QTextCursor(doc);
    pasteStart_.setPosition(start);
    pasteRaw_ = raw;
    pasteUndoSteps_ = doc->availableUndoSteps();
    loadTimer_->start();
    Q_EMIT textChanged();
}

// The next piece goes in as no edit of the user's, the text (with the part still to come)
// being the same before and after: a loaded text's at the end with nothing to undo, a
// paste's where the paste goes on, in the paste's undo step.
void QNTextView::loadPiece() {
    if (!isLoading() || ended_) return;
    if (pasteAt_) {
        pastePiece();
        return;
    }
    const qsizetype cut = pieceEnd(loadRest_, 0, kLoadPieceChars);
    const QString piece = loadRest_.left(cut);
    loadRest_.remove(0, cut);
    appendPiece(piece);
    if (isLoading()) {
        loadTimer_->start();
        return;
    }
    loadRest_ = QString();
    reportHeight();
    spellTimer_->start(spellDelayMs());
    playHeld();
}

void QNTextView::appendPiece(const QString& piece) {
    QTextDocument* doc = document();
    // The document moves a caret or selection end that sits where the piece goes along
    // with it: right for the caret and for the end a selection was drawn to, not for the
    // anchor of one drawn back from there (it would take in the piece).
    QTextCursor user = textCursor();
    const int loaded = doc->characterCount() - 1;
    const bool keepAnchor = user.anchor() == loaded && user.position() < loaded;
    const int anchor = user.anchor(), position = user.position();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    loadingPiece_ = true;
    end.insertText(piece);
    loadingPiece_ = false;
    doc->setUndoRedoEnabled(undo);
    if (keepAnchor) {
        user.setPosition(anchor);
        user.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(user);
    }
}

void QNTextView::finishPieces() {
    // A key that waited may start a paste: it goes in too, with the keys behind it.
    while (isLoading()) {
        loadTimer_->stop();
        if (pasteAt_) {
            pastePiece();
            continue;
        }
        // The rest goes in at once behind what is in, as the pieces would have put it there:
        // the part already in keeps its layout and styles, and only the rest is laid out and
        // styled (never the whole text again). The caret and selection move as with a piece.
        appendPiece(std::exchange(loadRest_, QString()));
        reportHeight();
        spellTimer_->start(spellDelayMs());
        playHeld();
    }
}

void QNTextView::pastePiece() {
    QTextDocument* doc = document();
    if (doc->availableUndoSteps() < pasteUndoSteps_) {
        // The paste was undone (by a command, not a key: keys wait): the rest of it goes too.
        endPaste(false);
        Q_EMIT textChanged();
        playHeld();
        return;
    }
    const qsizetype cut = pieceEnd(loadRest_, 0, kLoadPieceChars);
    const QString piece = loadRest_.left(cut);
    loadRest_.remove(0, cut);
    QTextCursor c = *pasteAt_;
    // One undo step with what came before, unless the user made one since.
    if (doc->availableUndoSteps() == pasteUndoSteps_) {
        c.joinPreviousEditBlock();
    } else {
        c.beginEditBlock();
    }
    loadingPiece_ = true;
    c.insertFragment(QTextDocumentFragment::fromPlainText(piece));
    c.endEditBlock();
    loadingPiece_ = false;
    pasteUndoSteps_ = doc->availableUndoSteps();
    if (loadRest_.isEmpty()) {
        endPaste(true);
        playHeld();
    } else {
        loadTimer_->start();
    }
}

// The paste is whole (`whole`) or given up; a whole large paste is reported.
void QNTextView::endPaste(bool whole) {
    loadTimer_->stop();
    const int start = pasteStart_.position();
    const int end = pasteAt_ ? pasteAt_->position() : start;
    const QString raw = std::exchange(pasteRaw_, QString());
    pasteAt_.reset();
    pasteStart_ = QTextCursor();
    loadRest_ = QString();
    pasteUndoSteps_ = -1;
    reportHeight();
    spellTimer_->start(spellDelayMs());
    if (whole) reportPaste(start, end, raw);
}

void QNTextView::hold(const QEvent* event) {
    Held held;
    held.event.reset(event->clone());
    held_.push_back(std::move(held));
}

void QNTextView::holdPointer(const QEvent* event, QPointF at, std::unique_ptr<QMimeData> dropped) {
    Held held;
    held.event.reset(event->clone());
    // The place in the text it points at, kept as the text comes in: before the character
    // after the point, or at the end of what is in, where the rest goes in after it.
    QTextCursor place = cursorForPosition(at.toPoint());
    place.setKeepPositionOnInsert(place.position() == document()->characterCount() - 1);
    held.at = place;
    held.data = std::move(dropped);
    held_.push_back(std::move(held));
}

bool QNTextView::holdInput(QWidget* watched, QEvent* event) {
    if (!holdsInput()) return false;
    if (event->type() == QEvent::KeyPress) {
        if (watched != this || isModifierKey(static_cast<QKeyEvent*>(event)->key())) return false;
        hold(event);
        event->accept();
        return true;
    }
    if (watched != viewport() || !isPointerEvent(event)) return false;
    holdPointer(event, static_cast<QMouseEvent*>(event)->position());
    event->accept();
    return true;
}

bool QNTextView::viewportEvent(QEvent* event) {
    if (holdsInput()) {
        if (isPointerEvent(event)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A pointer merely moving over the text changes nothing.
            if (event->type() != QEvent::MouseMove || mouse->buttons() != Qt::NoButton) {
                holdPointer(event, mouse->position());
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!isBlockDrag(drop->mimeData())) {
                // The drag ends with the drop: its data is read now, once (see dropEvent).
                holdPointer(event, drop->position(), PasteGuard::copyOf(drop->mimeData(), acceptRichText()));
                drop->acceptProposedAction();
                return true;
            }
        }
    }
    return QTextEdit::viewportEvent(event);
}

void QNTextView::playHeld() {
    // Each goes through the application's filters as the user's input does (a paste key
    // among them is a paste asked for now); one of them may start another paste, which the
    // rest then wait for. A pointer's acts where it pointed in the text when it was made.
    std::vector<Held> held = std::exchange(held_, {});
    QPointer<QNTextView> self(this);
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!self) return;
        if (isLoading()) {
            for (std::size_t j = i; j < held.size(); ++j) held_.push_back(std::move(held[j]));
            return;
        }
        Held& h = held[i];
        if (h.command) {
            h.command();
            continue;
        }
        if (h.edit) {
            QTextCursor c = textCursor();
            h.edit(c);
            setTextCursor(c);
            continue;
        }
        if (!h.at) {
            QCoreApplication::sendEvent(this, h.event.get());
            continue;
        }
        const QRect caret = cursorRect(*h.at);
        const QPointF at(caret.left(), caret.center().y());
        if (h.data) {
            // The drag is over: the application delivers no drop any more, the view takes it.
            const auto* drop = static_cast<const QDropEvent*>(h.event.get());
            QDropEvent again(at, drop->possibleActions(), h.data.get(), drop->buttons(), drop->modifiers());
            dropEvent(&again);
            continue;
        }
        const auto* mouse = static_cast<const QMouseEvent*>(h.event.get());
        QMouseEvent again(mouse->type(), at, viewport()->mapToGlobal(at), mouse->button(), mouse->buttons(),
                          mouse->modifiers(), mouse->pointingDevice());
        QCoreApplication::sendEvent(viewport(), &again);
    }
}

void QNTextView::landForEnd() {
    // A paste still going in goes in no more: it stays in text() alone.
    ended_ = pasteAt_.has_value();
    // As with the keys held for a paste being read: a paste key among them pastes nothing
    // now (no paste starts as the program ends).
    std::erase_if(held_, [](const Held& h) { return isPasteKey(h.event.get()); });
    if (pasteAt_ && held_.empty()) {
        // Kept as the notebook holds it already (text()), never laid out.
        pasteToLoad();
        return;
    }
    landHeld();
}

void QNTextView::landHeld() {
    if (held_.empty()) return;
    // A plain text editor types what a text edit types, a click there puts the caret where
    // it pointed, and the formatting keys, the undo steps of the input held and drops act
    // there alike (aside); paging (by the layout's lines), a paste (read through the paste
    // guard, never at once from the clipboard), an undo reaching the steps before the input
    // held and a row's command act only here, on the whole text.
    const bool typedAlike = std::all_of(held_.cbegin(), held_.cend(), [](const Held& h) {
        if (h.command) return false;
        if (h.edit || h.data) return true;
        const QEvent* e = h.event.get();
        if (e->type() != QEvent::KeyPress) return true;
        const auto* key = static_cast<const QKeyEvent*>(e);
        return pageDirection(key) == 0 && !key->matches(QKeySequence::Paste);
    });
    if (!typedAlike || !isLoading()) {
        finishPieces();
        playHeld();
        return;
    }
    // Where the caret and each click are in the whole text: what lies after where a paste
    // goes on lies after all of it.
    const int pasteAt = pasteAt_ ? pasteAt_->position() : -1;
    const int rest = pasteAt_ ? static_cast<int>(loadRest_.size()) : 0;
    const auto inText = [&](const QTextCursor& c, int position) {
        const bool after = pasteAt >= 0 && (position > pasteAt || (position == pasteAt && !c.keepPositionOnInsert()));
        return after ? position + rest : position;
    };
    const QTextCursor own = textCursor();
    const int anchor = inText(own, own.anchor()), position = inText(own, own.position());
    for (Held& h : held_) {
        if (h.at) h.textAt = inText(*h.at, h.at->position());
    }
    const std::optional<QString> typed = typedAside(anchor, position);
    if (!typed) {
        finishPieces();
        playHeld();
        return;
    }
    held_.clear();
    if (pasteAt_) pasteToLoad();
    replaceText(*typed);
    // A change in the part still to go in does not touch the document: reported here.
    Q_EMIT textChanged();
}

void QNTextView::pasteToLoad() {
    QTextDocument* doc = document();
    const int at = pasteAt_->position();
    const QString whole = text();
    loadTimer_->stop();
    pasteAt_.reset();
    pasteStart_ = QTextCursor();
    pasteRaw_ = QString();
    pasteUndoSteps_ = -1;
    loadRest_ = whole.mid(at);
    if (at < doc->characterCount() - 1) {
        const bool undo = doc->isUndoRedoEnabled();
        doc->setUndoRedoEnabled(false);
        QTextCursor c(doc);
        c.setPosition(at);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        loadingPiece_ = true;  // the text stays the same: the removed part is still to go in
        c.removeSelectedText();
        loadingPiece_ = false;
        doc->setUndoRedoEnabled(undo);
    }
    if (isLoading()) loadTimer_->start();
}

std::optional<QString> QNTextView::typedAside(int anchor, int position) {
    // Typed into a copy of the whole text in a plain text editor that is never shown: its
    // layout lays out only the paragraphs the keys reach, where this view's would lay out
    // every paragraph above a caret moved to the end. A click puts the caret where it
    // pointed (Shift: the selection reaches there), a double click selects the word there,
    // a drag selects to where it went, a drop puts its text where it was dropped. Its undo
    // steps are those of the input held, as in the view (the text before it is set whole,
    // with nothing to undo): an undo or redo it has none for would reach the view's own.
    QPlainTextEdit aside;
    aside.setPlainText(text());
    QTextDocument* doc = aside.document();
    const int end = doc->characterCount() - 1;
    QTextCursor caret = aside.textCursor();
    caret.setPosition(std::clamp(anchor, 0, end));
    caret.setPosition(std::clamp(position, 0, end), QTextCursor::KeepAnchor);
    aside.setTextCursor(caret);
    QTextDocument* own = document();
    for (const Held& h : held_) {
        QTextCursor c = aside.textCursor();
        if (h.edit) {
            h.edit(c);
            aside.setTextCursor(c);
            continue;
        }
        const int at = std::clamp(h.textAt >= 0 ? h.textAt : (h.at ? h.at->position() : 0), 0, doc->characterCount() - 1);
        if (h.data) {
            if (!h.data->hasText()) continue;
            c.setPosition(at);
            c.insertFragment(QTextDocumentFragment::fromPlainText(h.data->text()));
            aside.setTextCursor(c);
            continue;
        }
        if (!h.at) {
            if (h.event->type() == QEvent::KeyPress) {
                const auto* key = static_cast<const QKeyEvent*>(h.event.get());
                if (key->matches(QKeySequence::Undo) && !doc->isUndoAvailable()) {
                    if (own->isUndoAvailable()) return std::nullopt;
                    continue;
                }
                if (key->matches(QKeySequence::Redo) && !doc->isRedoAvailable()) {
                    if (own->isRedoAvailable()) return std::nullopt;
                    continue;
                }
                if (isFormattingKey(key)) {
                    if (key->key() == Qt::Key_B) MDFormat::wrap(c, QStringLiteral("**"));
                    else if (key->key() == Qt::Key_I) MDFormat::wrap(c, QStringLiteral("*"));
                    else MDFormat::link(c);
                    aside.setTextCursor(c);
                    continue;
                }
            }
            QCoreApplication::sendEvent(&aside, h.event.get());
            continue;
        }
        const auto* mouse = static_cast<const QMouseEvent*>(h.event.get());
        const bool left = mouse->button() == Qt::LeftButton || mouse->buttons() & Qt::LeftButton;
        if (!left || mouse->type() == QEvent::MouseButtonRelease) continue;
        const bool extend = mouse->type() == QEvent::MouseMove || (mouse->modifiers() & Qt::ShiftModifier);
        c.setPosition(at, extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        if (mouse->type() == QEvent::MouseButtonDblClick) c.select(QTextCursor::WordUnderCursor);
        aside.setTextCursor(c);
    }
    QString typed = doc->toRawText();
    typed.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return typed;
}

void QNTextView::reportPaste(int start, int end, const QString& raw) {
    if (!onLargePaste_ || !pastetriage::isLargePaste(raw)) return;
    QTextCursor c(document());
    c.setPosition(start);
    c.setPosition(std::max(start, end), QTextCursor::KeepAnchor);
    QString inserted = c.selectedText();
    inserted.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    onLargePaste_(start, inserted, raw);
}

bool QNTextView::replaceWhileLoading(const QString& now, const QString& text, qsizetype head, qsizetype tail) {
    const qsizetype loaded = now.size() - loadRest_.size();
    if (now.size() - tail < loaded) return false;
    // The change reaches the part still to load: the document keeps what comes before it,
    // and the rest of the new text is loaded in its place.
    const qsizetype keep = std::min(head, loaded);
    if (keep < loaded) {
        QTextDocument* doc = document();
        const bool undo = doc->isUndoRedoEnabled();
        doc->setUndoRedoEnabled(false);
        QTextCursor c(doc);
        c.setPosition(static_cast<int>(keep));
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        loadingPiece_ = true;  // the text the view reports is set below, whole
        c.removeSelectedText();
        loadingPiece_ = false;
        doc->setUndoRedoEnabled(undo);
    }
    loadRest_ = text.mid(keep);
    if (isLoading()) {
        loadTimer_->start();
    } else {
        loadTimer_->stop();
        loadRest_ = QString();
        reportHeight();
        // The keys that waited for it are typed into the new text, from the event loop
        // (the text set here is not an edit of the user's).
        if (!held_.empty()) QTimer::singleShot(0, this, &QNTextView::playHeld);
    }
    return true;
}

void QNTextView::restoreSelection(int anchor, int position) {
    const int end = document()->characterCount() - 1;
    QTextCursor c(document());
    c.setPosition(std::clamp(anchor, 0, end));
    c.setPosition(std::clamp(position, 0, end), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void QNTextView::replaceText(const QString& text) {
    const QTextCursor old = textCursor();
    const int anchor = old.anchor();
    const int position = old.position();
    // Only the part that differs is replaced: the paragraphs around it keep their layout
    // and styles, and the highlighter follows it as an edit (a long replaced part is
    // styled in slices). As with a text set whole, there is nothing to undo before it.
    const QString now = this->text();
    QTextDocument* doc = document();
    if (now.isEmpty()) {
        // A new text: set whole (laid out from the top) and styled whole, not as an edit,
        // in the wrap mode it needs (switched while the view is empty, nothing is laid out
        // again).
        const QTextOption::WrapMode mode = longwords::wrapModeFor(text);
        if (mode != wordWrapMode()) setWordWrapMode(mode);
        const bool blocked = doc->signalsBlocked();
        if (text.size() > 2 * qsizetype(kLoadPieceChars)) {
            startLoading(text);
        } else {
            setPlainText(text);
        }
        doc->blockSignals(blocked);
        highlighter_->restyleAll();
        return;
    }
    const qsizetype most = std::min(now.size(), text.size());
    qsizetype head = 0;
    while (head < most && now[head] == text[head]) ++head;
    if (head > 0 && head < most && now[head - 1].isHighSurrogate()) --head;
    qsizetype tail = 0;
    while (tail < most - head && now[now.size() - 1 - tail] == text[text.size() - 1 - tail]) ++tail;
    if (tail > 0 && tail < most - head && text[text.size() - tail].isLowSurrogate()) --tail;
    if (pasteAt_) {
        // A paste still going in is finished first (rare: another writer meanwhile); the
        // keys that waited for it are typed into the new text, from the event loop (the
        // text set here is not an edit of the user's).
        std::vector<Held> held = std::exchange(held_, {});
        while (pasteAt_) pastePiece();
        held_ = std::move(held);
        replaceText(text);
        if (!held_.empty() && !isLoading()) QTimer::singleShot(0, this, &QNTextView::playHeld);
        return;
    }
    // The caret and selection stay beside the characters they were beside.
    const CaretMap caret(now, text);
    const auto follow = [&caret](int pos) { return static_cast<int>(caret.map(pos)); };
    if (head < now.size() - tail || head < text.size() - tail) {
        const QTextOption::WrapMode mode = longwords::wrapModeFor(text);
        if (mode == QTextOption::WrapAnywhere && !wrapsAnywhere()) {
            // Wrapping anywhere before the long word goes in (the text held is laid out
            // again in the fast mode).
            setWordWrapMode(mode);
        } else if (mode != QTextOption::WrapAnywhere && wrapsAnywhere()) {
            // The long word goes: the new text is set whole into the emptied view, so that
            // the text held is never laid out at word boundaries.
            std::vector<Held> held = std::exchange(held_, {});
            loadTimer_->stop();
            loadRest_ = QString();
            const bool undo = doc->isUndoRedoEnabled();
            doc->setUndoRedoEnabled(false);
            loadingPiece_ = true;  // the text the view reports is set below, whole
            doc->clear();
            loadingPiece_ = false;
            doc->setUndoRedoEnabled(undo);
            replaceText(text);
            held_ = std::move(held);
            restoreSelection(follow(anchor), follow(position));
            if (!held_.empty() && !isLoading()) QTimer::singleShot(0, this, &QNTextView::playHeld);
            return;
        }
    }
    if (isLoading() && replaceWhileLoading(now, text, head, tail)) {
        restoreSelection(follow(anchor), follow(position));
        return;
    }
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    if (head < now.size() - tail || head < text.size() - tail) {
        QTextCursor c(doc);
        c.setPosition(static_cast<int>(head));
        c.setPosition(static_cast<int>(now.size() - tail), QTextCursor::KeepAnchor);
        c.insertText(text.mid(head, text.size() - head - tail));
    }
    doc->setUndoRedoEnabled(undo);
    restoreSelection(follow(anchor), follow(position));
}

QString QNTextView::blockMimeType() { return QLatin1String(kBlockMime); }

bool QNTextView::isBlockDrag(const QMimeData* mime) { return mime && mime->hasFormat(QLatin1String(kBlockMime)); }

int QNTextView::wantedHeight() const {
    const double used = document()->documentLayout()->documentSize().height();
    return std::max(px(60), static_cast<int>(std::ceil(used)) + px(16));
}

bool QNTextView::isLaidOut() const { return !isLoading() && hasLines(document()->lastBlock()); }

double QNTextView::usedHeight(bool* exact, int* laidTo) const {
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    *exact = true;
    *laidTo = -1;
    const int size = doc->characterCount();
    if (size <= kExactLayoutChars || isLaidOut()) return layout->documentSize().height();
    // The first paragraph the layout has not reached yet.
    int laid = 0, notLaid = doc->blockCount() - 1;
    while (laid < notLaid) {
        const int mid = laid + (notLaid - laid) / 2;
        if (hasLines(doc->findBlockByNumber(mid))) {
            laid = mid + 1;
        } else {
            notLaid = mid;
        }
    }
    const QTextBlock next = doc->findBlockByNumber(notLaid);
    if (size - next.position() <= kExactLayoutChars) return layout->documentSize().height();
    *exact = false;
    *laidTo = next.position();
    const QTextBlock before = next.previous();
    return before.isValid() ? layout->blockBoundingRect(before).bottom() : 0.0;
}

void QNTextView::reportHeight() {
    bool exact = true;
    int laidTo = -1;
    const double used = usedHeight(&exact, &laidTo);
    const int h = std::max(px(60), static_cast<int>(std::ceil(used)) + px(16));
    // While the layout goes on; a layout that stopped (a view never shown) is looked at
    // again when it reports its size.
    if (exact || laidTo == lastLaidTo_) {
        heightTimer_->stop();
    } else {
        heightTimer_->start();
    }
    lastLaidTo_ = laidTo;
    // The first exact height after those of a part is reported whatever it is.
    const bool settles = exact && !lastExact_;
    lastExact_ = exact;
    if (lastHeight_ >= 0 && (settles ? h == lastHeight_ : std::abs(h - lastHeight_) <= std::max(1, px(1)))) return;
    lastHeight_ = h;
    Q_EMIT heightWanted(h);
}

std::pair<int, int> QNTextView::shownRange(int lines, int screens) const {
    QRect seen = viewport()->visibleRegion().boundingRect();
    if (seen.isEmpty()) return {-1, -1};
    // The view is as high as its text: a screen is the part of it in view.
    const int margin = lines * fontMetrics().lineSpacing() + screens * seen.height();
    seen = seen.adjusted(0, -margin, 0, margin).intersected(viewport()->rect());
    return {cursorForPosition(seen.topLeft()).position(), cursorForPosition(seen.bottomRight()).position()};
}

void QNTextView::checkSpelling() {
    spellTimer_->stop();
    if (isLoading()) return;  // checked once the whole text is in
    ++spellChecks_;
    QTextDocument* doc = document();
    auto [from, to] = shownRange(0, 1);
    if (from < 0 || to < from) {
        spellPart_ = {};
        if (!extraSelections().isEmpty()) setExtraSelections({});
        return;
    }
    // Whole words: the part starts and ends with its paragraphs, or (in a very long one)
    // at a space near its ends.
    constexpr int kReach = 512;
    const QTextBlock first = doc->findBlock(from), last = doc->findBlock(to);
    const auto spaceNear = [doc](int at, int step) {
        for (int i = 0; i < kReach; ++i, at += step) {
            const QChar c = doc->characterAt(at);
            if (c.isNull() || c.isSpace()) return at;
        }
        return at;
    };
    from = from - first.position() <= kReach ? first.position() : spaceNear(from, -1);
    const int lastEnd = last.position() + last.length() - 1;
    to = lastEnd - to <= kReach ? lastEnd : spaceNear(to, 1);
    QTextCursor part(doc);
    part.setPosition(std::max(from, 0));
    part.setPosition(std::clamp(to, part.position(), doc->characterCount() - 1), QTextCursor::KeepAnchor);
    QString text = part.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    spellPart_ = {part.selectionStart(), part.selectionEnd(), doc->revision()};
    if (text.size() <= kSpellAsideChars) {
        markMisspellings(SpellChecker::shared().misspellings(text), spellPart_.from);
        return;
    }
    checkSpellingAside(QPointer<QNTextView>(this), spellChecks_, doc->revision(), spellPart_.from, text);
}

QCoro::Task<void> QNTextView::checkSpellingAside(QPointer<QNTextView> self, quint64 check, int revision, int from,
                                                 QString text) {
    auto checking = inBackground([text] { return SpellChecker::shared().misspellings(text); });
    const QList<std::pair<int, int>> misspelt = co_await std::move(checking);
    // Marks for a text that changed since would sit in the wrong places (a later check comes).
    if (!self || self->spellChecks_ != check || self->document()->revision() != revision || self->isLoading()) co_return;
    self->markMisspellings(misspelt, from);
}

void QNTextView::markMisspellings(const QList<std::pair<int, int>>& misspelt, int from) {
    QList<QTextEdit::ExtraSelection> marks;
    marks.reserve(misspelt.size());
    QTextCharFormat wavy;
    wavy.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    wavy.setUnderlineColor(QColor(0xE5, 0x48, 0x4D));  // the fixed red of spelling marks
    for (const auto& [start, length] : misspelt) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(document());
        mark.cursor.setPosition(from + start);
        mark.cursor.setPosition(from + start + length, QTextCursor::KeepAnchor);
        mark.format = wavy;
        marks.append(mark);
    }
    setExtraSelections(marks);
}

void QNTextView::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    // A part of the text that comes into view (scrolled to, laid out) unchecked is checked
    // a moment later; after an edit the check is on its way already.
    if (spellTimer_->isActive() || isLoading() || !SpellChecker::shared().isReady()) return;
    const auto [first, last] = shownRange(0, 0);
    if (first < 0) return;
    const bool covered = spellPart_.revision == document()->revision() && spellPart_.from <= first && last <= spellPart_.to;
    if (!covered) spellTimer_->start(kSpellScrollDelayMs);
}

int QNTextView::sightHeight() const {
    const QAbstractScrollArea* area = scrollAreaAround(this);
    return area ? area->viewport()->height() : viewport()->height();
}

void QNTextView::pageBy(int direction, QTextCursor::MoveMode mode) {
    const int page = std::max(sightHeight(), fontMetrics().lineSpacing());
    const QRect caret = cursorRect();
    const int y = caret.center().y() + direction * page;
    QTextCursor moved = textCursor();
    if (y < 0) {
        moved.movePosition(QTextCursor::Start, mode);
    } else if (y >= viewport()->height()) {
        moved.movePosition(QTextCursor::End, mode);
    } else {
        moved.setPosition(cursorForPosition(QPoint(caret.center().x(), y)).position(), mode);
    }
    // The part in sight follows the caret by as much as it moved.
    if (QAbstractScrollArea* area = scrollAreaAround(this)) {
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(bar->value() + cursorRect(moved).top() - caret.top());
    }
    setTextCursor(moved);
}

void QNTextView::setEditorFont(const QFont& font) {
    setFont(font);
    document()->setDefaultFont(font);
    highlighter_->setBaseFont(font);
}

void QNTextView::wheelEvent(QWheelEvent* event) {
    // Ctrl+wheel zooms the whole editor (its scroll area takes it), not this view alone.
    if (event->modifiers() & Qt::ControlModifier) {
        event->ignore();
        return;
    }
    QTextEdit::wheelEvent(event);
}

void QNTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && highlighter_) highlighter_->setPalette(palette());
}

void QNTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    reportHeight();
}

void QNTextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    currentView() = this;
    Q_EMIT MDFocus::instance().mdFocusChanged(this);
}

void QNTextView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    // A context menu or popup over the view keeps it the current one.
    if (event->reason() == Qt::PopupFocusReason) return;
    if (currentView() != this) return;
    currentView() = nullptr;
    Q_EMIT MDFocus::instance().mdFocusChanged(nullptr);
}

bool QNTextView::event(QEvent* event) {
    // Taken before the window's shortcuts and before the text edit's own Ctrl+K.
    if (event->type() == QEvent::ShortcutOverride && isFormattingKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}

void QNTextView::keyPressEvent(QKeyEvent* event) {
    if (!isModifierKey(event->key()) && holdsInput()) {
        // Typed once the text going in is all in: it acts on the whole text.
        hold(event);
        event->accept();
        return;
    }
    if (const int page = pageDirection(event)) {
        pageBy(page, event->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        event->accept();
        return;
    }
    if (isFormattingKey(event)) {
        switch (event->key()) {
        case Qt::Key_B: MDFormat::wrap(this, QStringLiteral("**")); break;
        case Qt::Key_I: MDFormat::wrap(this, QStringLiteral("*")); break;
        default: MDFormat::link(this); break;
        }
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void QNTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Committed text and the composition alike, in their order with the keys (the latest
    // composition shows once the text is in).
    if (holdsInput()) {
        hold(event);
        event->accept();
        return;
    }
    QTextEdit::inputMethodEvent(event);
}

void QNTextView::addContextMenuEntries(QMenu* menu) {
    if (holdsInput()) holdMenuCommands(menu);
    if (menuEntries_) menuEntries_(menu);
}

void QNTextView::holdMenuCommands(QMenu* menu) {
    // Each of the text's entries becomes, when chosen, the key that does the same (typed now
    // or held like one), so it acts where that key would: on the whole text, after the
    // input before it, and at the program's end like the keys. The menu's Delete removes a
    // selection only (its key would delete a character without one). What the input held
    // will have selected or made undoable is not known yet: they are all offered (one with
    // nothing to act on then does nothing, as its key).
    const auto keyOf = [](QKeySequence::StandardKey standard) {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(standard);
        return bindings.isEmpty() ? QKeyCombination() : bindings.first()[0];
    };
    const struct {
        const char* name;
        QKeySequence::StandardKey key;
    } entries[] = {
        {"edit-undo", QKeySequence::Undo}, {"edit-redo", QKeySequence::Redo},
        {"edit-cut", QKeySequence::Cut},   {"edit-copy", QKeySequence::Copy},
        {"edit-paste", QKeySequence::Paste}, {"select-all", QKeySequence::SelectAll},
        {"edit-delete", QKeySequence::UnknownKey},
    };
    for (QAction* action : menu->actions()) {
        for (const auto& entry : entries) {
            if (action->objectName() != QLatin1String(entry.name)) continue;
            const QKeyCombination key = keyOf(entry.key);
            if (entry.key != QKeySequence::UnknownKey && key.key() == Qt::Key_unknown) break;  // kept as it is
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            action->setEnabled(true);
            connect(action, &QAction::triggered, this, [this, key, deletes = entry.key == QKeySequence::UnknownKey] {
                Held held;
                if (deletes) {
                    held.edit = [](QTextCursor& c) {
                        if (c.hasSelection()) c.removeSelectedText();
                    };
                } else {
                    held.event = std::make_unique<QKeyEvent>(QEvent::KeyPress, key.key(), key.keyboardModifiers());
                }
                if (holdsInput()) {
                    held_.push_back(std::move(held));
                    return;
                }
                if (held.event) {
                    QCoreApplication::sendEvent(this, held.event.get());
                } else {
                    QTextCursor c = textCursor();
                    held.edit(c);
                    setTextCursor(c);
                }
            });
            break;
        }
    }
}

void QNTextView::afterHeldInput(std::function<void()> command) {
    if (!holdsInput()) {
        command();
        return;
    }
    Held held;
    held.command = std::move(command);
    held_.push_back(std::move(held));
}

void QNTextView::insertFromMimeData(const QMimeData* source) {
    if (isBlockDrag(source)) return;
    finishPieces();
    if (dropping_) {
        // A drop from another program is read from it once, into a copy of our own (its
        // owner may go while it is read: an empty copy inserts nothing).
        const std::unique_ptr<QMimeData> copy = PasteGuard::copyOf(source, acceptRichText());
        if (copy->formats().isEmpty()) return;
        if (copy->hasText()) wrapFor(copy->text());
        QTextEdit::insertFromMimeData(copy.get());
        return;
    }
    // The paste's text may have been waited for: the view (its card) may no longer take it.
    if (admitPaste_ ? !admitPaste_() : (!isEnabled() || isReadOnly())) return;
    if (!source || !source->hasText()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    const QString raw = source->text();
    // Decided from the whole text, before its first piece goes in.
    wrapFor(raw);
    if (!isLoading() && raw.size() > 2 * qsizetype(kLoadPieceChars)) {
        startPaste(asInserted(raw), raw);
        return;
    }
    const int start = textCursor().selectionStart();
    QTextEdit::insertFromMimeData(source);
    reportPaste(start, textCursor().position(), raw);
}

void QNTextView::wrapFor(QStringView inserted) {
    if (wrapsAnywhere()) return;
    const QTextCursor at = textCursor();
    if (longwords::longestRunWith(*document(), inserted, at.selectionStart(), at.selectionEnd()) >
        longwords::longestWord)
        setWordWrapMode(QTextOption::WrapAnywhere);
}

// Whether `source` can be inserted, from its formats alone: another program's data is read
// only when it is inserted (once, see insertFromMimeData), not to enable a menu item or
// to take a drag.
bool QNTextView::canInsertFromMimeData(const QMimeData* source) const {
    return source && !isBlockDrag(source) && source->hasText();
}

void QNTextView::dragEnterEvent(QDragEnterEvent* event) {
    if (isBlockDrag(event->mimeData())) {
        event->ignore();  // the row under it takes block drags
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void QNTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (isBlockDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void QNTextView::dropEvent(QDropEvent* event) {
    if (isBlockDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    finishPieces();
    dropping_ = true;
    QTextEdit::dropEvent(event);
    dropping_ = false;
}

}  // namespace qn::ui
