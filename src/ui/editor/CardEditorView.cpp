#include "ui/editor/CardEditorView.h"

#include <QAction>
#include <algorithm>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QCoro/QCoroTask>

#include "app/editor/CardWorkingCopy.h"
#include "app/store/AppStore.h"
#include "app/store/MediaService.h"
#include "app/store/ImportService.h"
#include "core/Error.h"
#include "blocks/CardTitle.h"
#include "platform/QuitFlush.h"
#include "ui/DeliveredInput.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/editor/BlockRow.h"
#include "ui/editor/BlockRowList.h"
#include "ui/editor/EditorFont.h"
#include "ui/editor/ImportFilters.h"
#include "ui/editor/QNTextView.h"
#include "ui/editor/RichTextBlock.h"
#include "ui/editor/TitleField.h"

namespace qn::ui {

namespace {

QToolButton* smallButton(Symbol symbol, const QString& text, const char* name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setIcon(QIcon(pixmap(symbol, px(12), color(ColorRole::label, b->palette()), b->devicePixelRatioF())));
    b->setIconSize(QSize(px(12), px(12)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFont(styleFont(TextStyle::caption));
    b->setAutoRaise(false);
    return b;
}

QCoro::Task<void> importFileInto(AppStore* store, QString path) {
    auto task = store->imports().importFile(path);
    co_await std::move(task);
}

QCoro::Task<void> importAudioInto(AppStore* store, QString path, QString cardID) {
    try {
        auto task = store->imports().importAudioFile(path, cardID);
        co_await std::move(task);
    } catch (const ImportAudioError& e) {
        if (!e.told()) store->setToastMessage(errorText(e));
    } catch (const std::exception& e) {
        store->setToastMessage(errorText(e));
    }
}

}  // namespace

QN_SEAM(CardEditorView::FileChooser) CardEditorView::fileChooser() {
    static FileChooser chooser = [](QWidget* parent, const QString& caption, const QStringList& filters) {
        QFileDialog dialog(parent, caption);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(filters);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().constFirst();
    };
    return chooser;
}

QStringList CardEditorView::photoFilters() { return importfilters::photo(); }
QStringList CardEditorView::documentFilters() { return importfilters::documents(); }
QStringList CardEditorView::audioFilters() { return importfilters::audio(); }

CardEditorView::CardEditorView(AppStore& store, const QString& cardID, QWidget* parent)
    : CardEditorView(store, cardID, EditorPlugins::standard(), parent) {}

CardEditorView::CardEditorView(AppStore& store, const QString& cardID, EditorPlugins plugins, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), plugins_(std::move(plugins)),
      copy_(new CardWorkingCopy(store, cardID, this)), scroll_(new QScrollArea(this)), title_(new TitleField),
      readOnlyNote_(new QLabel), saveNote_(new QLabel),
      list_(new BlockRowList([this](const Block& block, QWidget* owner) { return makeRow(block, owner); })),
      addBar_(new QWidget),
      fontPt_(EditorFont::points()) {
    setObjectName(QStringLiteral("cardEditor"));
    setBackground(this, color(ColorRole::textBackground, palette()));
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (plugins_.markdownToolbar) {
        mdToolbar_ = plugins_.markdownToolbar(this);
        if (mdToolbar_) {
            layout->addWidget(mdToolbar_);
            QMetaObject::invokeMethod(mdToolbar_, "setFormattingActive", Q_ARG(bool, false));
        }
    }
    layout->addWidget(separatorLine(this));
    layout->addWidget(buildSaveNote());
    layout->addWidget(buildScroll(), 1);
    scroll_->setWidget(buildContent());
    connectScrolling();
    connectWorkingCopy();

    QuitFlush::add(this, [this] { copy_->flush(); });
    // A quit waits for this card's saves to be handed on and written (empty while under
    // way, else why the last write failed); the keys kept while it opens are in the queue
    // already.
    QuitFlush::addWriter(this, {}, [this]() -> std::optional<Unwritten> {
        if (copy_->saveWaiting()) {
            copy_->flush();
            return Unwritten::ofEdits(QString());
        }
        if (store_.cardSaves().isCardPending(cardID_))
            return Unwritten::ofEdits(store_.cardSaves().cardFailure(cardID_).value_or(QString()));
        return std::nullopt;
    });
    copy_->setCaretBlock([this] { return caretBlockID(); });
    // A card just made takes the keyboard focus in its title, selected: what is typed next
    // names it, wherever the focus was (the keys already on their way follow it there).
    connect(&store_, &AppStore::cardCreated, this, [this](const QString& id) {
        if (id != cardID_) return;
        title_->setFocus(Qt::OtherFocusReason);
        title_->selectAll();
    });
    buildToolbarActions();
    setFontPoints(fontPt_);
    opening_ = copy_->isOpening();
    syncTitle();
    syncRows();
    syncSaveNote();
}

// Where the user types: shown while this card's edits cannot be written, gone once a
// retry lands.
QLabel* CardEditorView::buildSaveNote() {
    saveNote_->setObjectName(QStringLiteral("saveFailureNote"));
    saveNote_->setWordWrap(true);
    saveNote_->setFont(styleFont(TextStyle::callout));
    saveNote_->setContentsMargins(px(24), px(6), px(24), px(6));
    saveNote_->setAutoFillBackground(true);
    {
        QPalette pal = saveNote_->palette();
        pal.setColor(QPalette::Window, color(ColorRole::controlBackground, palette()));
        pal.setColor(QPalette::WindowText, color(ColorRole::label, palette()));
        saveNote_->setPalette(pal);
    }
    saveNote_->hide();
    return saveNote_;
}

// The scroll area of the card; pinch and Ctrl+wheel on it zoom.
QScrollArea* CardEditorView::buildScroll() {
    scroll_->setObjectName(QStringLiteral("editorScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->viewport()->installEventFilter(this);
    scroll_->installEventFilter(this);  // the keys it would scroll by while the card opens
    scroll_->viewport()->grabGesture(Qt::PinchGesture);
    return scroll_;
}

// The card: title, block rows, add-block bar.
QWidget* CardEditorView::buildContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("editorContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTitleBox(content));
    column->addWidget(separatorLine(content));
    list_->setMargins(px(12), px(8));
    list_->setSpacing(px(8));
    column->addWidget(list_);
    column->addWidget(buildAddBar());
    column->addStretch();
    return content;
}

// The title field and, under it, the note of a card that cannot be edited.
QWidget* CardEditorView::buildTitleBox(QWidget* content) {
    title_->setObjectName(QStringLiteral("titleField"));
    title_->setPlaceholderText(QStringLiteral("Title"));
    title_->setMaxLength(static_cast<int>(kCardTitleMaxLength));
    title_->setFrame(false);
    title_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    auto* titleBox = new QWidget(content);
    auto* titleLayout = new QVBoxLayout(titleBox);
    titleLayout->setContentsMargins(px(24), px(20), px(24), px(12));
    titleLayout->addWidget(title_);
    readOnlyNote_->setObjectName(QStringLiteral("readOnlyNote"));
    readOnlyNote_->setWordWrap(true);
    readOnlyNote_->setFont(styleFont(TextStyle::callout));
    setTextRole(readOnlyNote_, ColorRole::secondaryLabel);
    readOnlyNote_->hide();
    titleLayout->addWidget(readOnlyNote_);
    return titleBox;
}

// "Text" and "Divider" under the last block.
QWidget* CardEditorView::buildAddBar() {
    addBar_->setObjectName(QStringLiteral("addBlockBar"));
    auto* bar = new QHBoxLayout(addBar_);
    bar->setContentsMargins(px(24), px(4), px(24), px(20));
    bar->setSpacing(px(8));
    QToolButton* addText = smallButton(Symbol::textCursor, QStringLiteral("Text"), "addTextButton", addBar_);
    QToolButton* addDivider = smallButton(Symbol::minus, QStringLiteral("Divider"), "addDividerButton", addBar_);
    bar->addWidget(addText);
    bar->addWidget(addDivider);
    bar->addStretch();
    // The new text block takes the focus: what is typed next goes into it.
    connect(addText, &QToolButton::clicked, this, [this] {
        const qsizetype before = copy_->blocks().size();
        copy_->addTextBlock();
        if (copy_->blocks().size() == before) return;  // read-only
        BlockRow* row = ensureRow(copy_->blocks().last().id);
        auto* text = row ? qobject_cast<RichTextBlock*>(row->content()) : nullptr;
        if (!text) return;
        text->textView()->setFocus(Qt::OtherFocusReason);
        // Once the column is laid out again, the view shows it.
        QMetaObject::invokeMethod(
            this,
            [this, view = QPointer<QNTextView>(text->textView())] {
                if (!view || !view->hasFocus()) return;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                followCaret(view);
            },
            Qt::QueuedConnection);
    });
    connect(addDivider, &QToolButton::clicked, copy_, &CardWorkingCopy::addDivider);
    return addBar_;
}

// Rows are built as they come near the view; rows built above it keep the view still.
void CardEditorView::connectScrolling() {
    QScrollBar* vertical = scroll_->verticalScrollBar();
    connect(vertical, &QScrollBar::valueChanged, this, [this, vertical](int value) {
        if (pendingScroll_ && value != *pendingScroll_ && value != vertical->maximum()) pendingScroll_.reset();
        updateBand();
    });
    connect(vertical, &QScrollBar::rangeChanged, this, [this, vertical] {
        if (!pendingScroll_) return;
        const int want = *pendingScroll_;
        if (want <= vertical->maximum()) pendingScroll_.reset();
        vertical->setValue(want);
    });
    connect(list_, &BlockRowList::shiftedAbove, this, &CardEditorView::keepViewStill);
}

// The working copy's edits and saves, the formatting bar's focus, the font size.
void CardEditorView::connectWorkingCopy() {
    connect(title_, &QLineEdit::textEdited, copy_, [this](const QString& typed) {
        // One line: the field takes pastes and drops on one line (TitleField); whatever
        // else brought a line break (an input method) has it as a space in the field too.
        // The working copy stores what the title rule keeps of it (an all-spaces title is
        // the empty one).
        const QString title = oneLineTitle(typed, copy_->titleRoom());
        if (title != typed) {
            const int at = title_->cursorPosition();
            title_->setText(title);
            title_->setCursorPosition(at);
        }
        copy_->setTitle(title);
    });
    connect(copy_, &CardWorkingCopy::loaded, this, [this] {
        syncTitle();
        syncRows();
        const bool opened = opening_ && !copy_->isOpening();
        opening_ = copy_->isOpening();
        if (opened) placeKeptCaret();
    });
    connect(copy_, &CardWorkingCopy::blocksEdited, this, &CardEditorView::syncRows);
    connect(copy_, &CardWorkingCopy::saveStateChanged, this, &CardEditorView::syncSaveNote);
    connect(copy_, &CardWorkingCopy::pendingDedupChanged, this, &CardEditorView::pendingDedupChanged);
    connect(&MDFocus::instance(), &MDFocus::mdFocusChanged, this,
            [this](QNTextView* view) { setFormattingActive(view != nullptr); });
    connect(&EditorFont::instance(), &EditorFont::pointsChanged, this, &CardEditorView::setFontPoints);
}

CardEditorView::~CardEditorView() {
    detachToolbar();
    copy_->setCaretBlock({});
    // Keys still waiting for a text going into its view are typed before the card is left.
    // (A command among them, the row's, may change the rows.)
    QList<QPointer<BlockRow>> rows;
    for (BlockRow* row : list_->rows()) rows.append(row);
    for (const QPointer<BlockRow>& row : rows) {
        if (!row) continue;
        if (auto* text = qobject_cast<RichTextBlock*>(row->content())) text->textView()->landHeld();
    }
    copy_->flush();
    // Nothing reaches this view while its parts go.
    copy_->disconnect(this);
    disconnect(&MDFocus::instance(), nullptr, this, nullptr);
    disconnect(&EditorFont::instance(), nullptr, this, nullptr);
}

const QList<BlockRow*>& CardEditorView::rows() const { return list_->rows(); }

BlockRow* CardEditorView::rowFor(const QString& blockID) const { return list_->row(blockID); }

BlockRow* CardEditorView::ensureRow(const QString& blockID) { return list_->ensureRow(blockID); }

std::optional<QString> CardEditorView::caretBlockID() const {
    // The window's focus widget: also the one that gets the keys back when the window is
    // active again.
    QWidget* focus = window()->focusWidget();
    if (!focus || !list_->isAncestorOf(focus)) return std::nullopt;
    for (QWidget* w = focus; w && w != list_; w = w->parentWidget()) {
        if (auto* row = qobject_cast<BlockRow*>(w)) return row->blockID();
    }
    return std::nullopt;
}

BlockRow* CardEditorView::makeRow(const Block& block, QWidget* parent) {
    auto* row = new BlockRow(store_, *copy_, block, parent);
    connect(row, &BlockRow::contentReplaced, this, &CardEditorView::connectContent);
    connectContent(row->content());
    return row;
}

void CardEditorView::updateBand() {
    // Before the first show the viewport has no size of its own yet: the editor's stands in.
    const int height = isVisible() ? scroll_->viewport()->height() : std::max(scroll_->viewport()->height(), this->height());
    const int top = list_->mapFrom(scroll_->viewport(), QPoint(0, 0)).y();
    list_->setVisibleBand(top, top + height);
}

void CardEditorView::keepViewStill(int dy) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int want = (pendingScroll_ ? *pendingScroll_ : bar->value()) + dy;
    // The scroll range may grow only once the column's new height is through.
    pendingScroll_ = want > bar->maximum() ? std::optional<int>(want) : std::nullopt;
    bar->setValue(want);
}

void CardEditorView::syncTitle() {
    const bool readOnly = copy_->isReadOnly();
    // While the body is read the title is the field it always is (the working copy keeps
    // what is typed there with the keys typed into the body).
    title_->setReadOnly(!copy_->isTitleEditable());
    addBar_->setVisible(!readOnly);
    // While the body is read the note says so: typing is kept, not refused.
    readOnlyNote_->setVisible(readOnly);
    readOnlyNote_->setText(copy_->isOpening() ? QStringLiteral("Opening the card\u2026 what you type goes in once it is open.")
                                              : copy_->readOnlyMessage());
    // Nothing is added to a card that cannot be edited (one in the trash, say). The record
    // control stays: a recording under way can always be stopped.
    for (QAction* a : std::as_const(toolbarActions_)) a->setEnabled(!readOnly);
    // A stored title longer than a new one may be (written before the rule, or by another
    // program) is shown whole and kept whole by an edit: the field never cuts it.
    // (A new room sets the field's text again: the caret and selection are put back.)
    if (const int room = static_cast<int>(copy_->titleRoom()); title_->maxLength() != room) {
        const int cursor = title_->cursorPosition();
        const int selStart = title_->selectionStart();
        const int selLength = static_cast<int>(title_->selectedText().size());
        title_->setMaxLength(room);
        if (selStart < 0) title_->setCursorPosition(cursor);
        else if (cursor == selStart) title_->setSelection(selStart + selLength, -selLength);
        else title_->setSelection(selStart, selLength);
    }
    // What is typed stays as typed while it stands for the same title (spaces alone are
    // the empty title).
    if (cardTitle(title_->text(), copy_->titleRoom()) != copy_->title()) {
        const int cursor = title_->cursorPosition();
        title_->setText(copy_->title());
        title_->setCursorPosition(std::min(cursor, static_cast<int>(copy_->title().size())));
    }
}

void CardEditorView::syncSaveNote() {
    const std::optional<QString> notice = copy_->saveNotice();
    saveNote_->setVisible(notice.has_value());
    if (notice) saveNote_->setText(*notice);
}

void CardEditorView::connectContent(QWidget* content) {
    auto* text = qobject_cast<RichTextBlock*>(content);
    if (!text) return;
    text->setFontSize(fontPt_);
    connect(text, &RichTextBlock::textEdited, copy_, &CardWorkingCopy::setBlockText, Qt::UniqueConnection);
    connect(text, &RichTextBlock::largePaste, copy_, &CardWorkingCopy::notePaste, Qt::UniqueConnection);
    // A paste whose text was waited for goes in only while the card is live.
    text->setPasteAdmission([copy = QPointer<CardWorkingCopy>(copy_)](const QString& blockID) {
        return copy && copy->admitPaste(blockID);
    });
    // The text views do not scroll: the editor's scroll area follows the caret.
    QNTextView* view = text->textView();
    // Pinch and Ctrl+wheel over a text zoom the editor too.
    view->viewport()->installEventFilter(this);
    connect(view, &QTextEdit::cursorPositionChanged, this, [this, view] {
        if (view->hasFocus()) followCaret(view);
    });
    // A text that grows (a paste) moves the rows below it only once the column is laid
    // out again: the caret is followed once more after that.
    connect(view, &QNTextView::heightWanted, this, [this, view] {
        QMetaObject::invokeMethod(
            this,
            [this, view = QPointer<QNTextView>(view)] {
                if (!view || !view->hasFocus()) return;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                followCaret(view);
            },
            Qt::QueuedConnection);
    });
}

void CardEditorView::followCaret(QNTextView* view) {
    pendingScroll_.reset();  // the caret wins over keeping the view still
    const QRect caret = view->cursorRect();
    const QPoint at = view->viewport()->mapTo(scroll_->widget(), caret.center());
    scroll_->ensureVisible(at.x(), at.y(), 0, caret.height());
}

void CardEditorView::syncRows() {
    list_->setRowsEnabled(!copy_->isReadOnly());
    list_->setBlocks(copy_->blocks());
}

void CardEditorView::setFormattingActive(bool active) {
    mdToolbarActive_ = active;
    if (mdToolbar_) QMetaObject::invokeMethod(mdToolbar_, "setFormattingActive", Q_ARG(bool, active));
}

void CardEditorView::setFontPoints(double value) {
    fontPt_ = value;
    list_->setTextFont(EditorFont::font(value));
    QFont titleFont = EditorFont::font(value * 1.6);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    for (BlockRow* row : list_->rows()) {
        if (auto* text = qobject_cast<RichTextBlock*>(row->content())) text->setFontSize(value);
    }
}

void CardEditorView::zoomBy(double scale, bool begin, bool end) {
    if (begin || !magnifyStart_) magnifyStart_ = fontPt_;
    EditorFont::setPoints(EditorFont::zoomed(*magnifyStart_, scale));
    if (end) magnifyStart_.reset();
}

void CardEditorView::keyPressEvent(QKeyEvent* event) {
    if (!keepKey(event)) QWidget::keyPressEvent(event);
}

bool CardEditorView::keepKey(QKeyEvent* event) {
    // While the card opens there is no text to type into: what is typed into the card's
    // area (text, the keys that edit it and those that move the caret) is kept and written
    // where it goes. The title field takes its keys itself; those it leaves pass here.
    const KeptKey key{event->key(), event->modifiers(), event->text()};
    if (!copy_->isOpening() || !key.isKept() || focusWidget() == title_) return false;
    // The platform's Cut (Shift+Delete) is no deletion: kept, it would take a selection
    // away without putting it on the clipboard, or a character the open text keeps.
    if (event->matches(QKeySequence::Cut)) return false;
    copy_->keepKey(key);
    event->accept();
    return true;
}

bool CardEditorView::focusTakesKeptKeys() const {
    QWidget* focus = window()->focusWidget();
    return focus && focus != title_ && (focus == scroll_ || scroll_->isAncestorOf(focus));
}

void CardEditorView::placeKeptCaret() {
    const std::optional<KeptKeys::Caret> kept = copy_->takeKeptCaret();
    // A focus that went elsewhere meanwhile (the title, the sidebar) stays there.
    if (copy_->isReadOnly() || !focusTakesKeptKeys()) return;
    // Where the keys left the caret; with none, where they would have gone: the start of
    // the first text block.
    QString blockID;
    TextCaret caret;
    if (kept) {
        blockID = kept->blockID;
        caret = kept->caret;
    } else {
        const QList<Block>& blocks = copy_->blocks();
        const auto first = std::find_if(blocks.cbegin(), blocks.cend(), [](const Block& b) { return b.type == BlockType::Text; });
        if (first == blocks.cend()) return;
        blockID = first->id;
    }
    BlockRow* row = ensureRow(blockID);
    auto* text = row ? qobject_cast<RichTextBlock*>(row->content()) : nullptr;
    if (!text) return;
    QNTextView* view = text->textView();
    view->setFocus(Qt::OtherFocusReason);
    if (std::max(caret.position, caret.anchor) > view->document()->characterCount() - 1) view->finishPieces();
    QTextCursor cursor = view->textCursor();
    const int end = view->document()->characterCount() - 1;
    cursor.setPosition(std::min(static_cast<int>(caret.anchor), end));
    cursor.setPosition(std::min(static_cast<int>(caret.position), end), QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
}

void CardEditorView::mousePressEvent(QMouseEvent* event) {
    // A click in the card's area while it opens (a note, the blank under it: nothing there
    // takes the focus) puts the focus where the keys are kept.
    if (copy_->isOpening() && !focusTakesKeptKeys()) scroll_->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

bool CardEditorView::eventFilter(QObject* watched, QEvent* event) {
    // The scroll area would take some of the keys kept while the card opens (the caret's
    // moves): they are kept first.
    if (watched == scroll_ && event->type() == QEvent::KeyPress &&
        keepKey(static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) updateBand();
    if (watched == scroll_->viewport() || qobject_cast<QNTextView*>(watched->parent())) {
        if (event->type() == QEvent::NativeGesture) {
            auto* g = static_cast<QNativeGestureEvent*>(event);
            switch (g->gestureType()) {
            case Qt::BeginNativeGesture: gestureTotal_ = 0; break;
            case Qt::ZoomNativeGesture:
                gestureTotal_ += g->value();
                // The zoom starts once the scale has moved by 0.01.
                if (magnifyStart_ || std::abs(gestureTotal_) >= 0.01) zoomBy(1.0 + gestureTotal_, false, false);
                return true;
            case Qt::EndNativeGesture:
                magnifyStart_.reset();
                gestureTotal_ = 0;
                break;
            default: break;
            }
        } else if (event->type() == QEvent::Wheel) {
            auto* w = static_cast<QWheelEvent*>(event);
            if (w->modifiers() & Qt::ControlModifier) {
                // One notch (15 degrees) is a pinch to 1.1 times the size, or to 1/1.1.
                const double notches = w->angleDelta().y() / 120.0;
                if (notches != 0) zoomBy(std::pow(1.1, notches), true, true);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- window toolbar -------------------------------------------------------------------

void CardEditorView::buildToolbarActions() {
    auto add = [this](Symbol symbol, const QString& text, const QString& help, const char* name, auto slot) {
        auto* a = new QAction(icon(symbol), text, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(help);
        a->setStatusTip(help);
        connect(a, &QAction::triggered, this, slot);
        toolbarActions_.append(a);
        return a;
    };
    add(Symbol::photoBadgePlus, QStringLiteral("Add Photo"), QStringLiteral("Add photo from file"), "addPhotoAction",
        &CardEditorView::addPhoto);
    QAction* ingest = add(Symbol::linkBadgePlus, QStringLiteral("Ingest URL"), QStringLiteral("Fetch and ingest a web page"),
                          "ingestURLAction", [this] { openSheet(plugins_.urlIngestSheet); });
    ingest->setVisible(static_cast<bool>(plugins_.urlIngestSheet));
    add(Symbol::docBadgePlus, QStringLiteral("Import File"),
        QStringLiteral("Import PDF, Word, RTF, or text file into card"), "importFileAction", &CardEditorView::importFile);
    QAction* location = add(Symbol::mappinAndEllipse, QStringLiteral("Add Location"),
                            QStringLiteral("Add a map pin to this card"), "addLocationAction",
                            [this] { openSheet(plugins_.mapSheet); });
    location->setVisible(static_cast<bool>(plugins_.mapSheet));
    add(Symbol::waveformBadgePlus, QStringLiteral("Import Audio"),
        QStringLiteral("Import an audio file (wav, m4a, mp3\u2026) to transcribe or translate"), "importAudioAction",
        &CardEditorView::importAudio);
    if (plugins_.recordButton) recordButton_ = plugins_.recordButton(store_, cardID_, nullptr);
}

void CardEditorView::attachToolbar() {
    if (attachedTo_) return;
    auto* mainWindow = qobject_cast<QMainWindow*>(window());
    QToolBar* bar = mainWindow ? mainWindow->findChild<QToolBar*>(QStringLiteral("mainToolbar")) : nullptr;
    if (!bar) return;
    attachedTo_ = bar;
    // Whether the window keeps its toolbar shown, not whether it is on screen yet: an
    // editor shown together with the window sees a toolbar that is not visible so far.
    toolbarWasVisible_ = !bar->isHidden();
    QAction* before = bar->actions().value(0);
    bar->insertActions(before, toolbarActions_);
    if (recordButton_) {
        QAction* recordAction = bar->insertWidget(before, recordButton_);
        recordAction->setObjectName(QStringLiteral("recordAction"));
        recordButton_->show();
    }
    bar->setVisible(true);
}

void CardEditorView::detachToolbar() {
    if (!attachedTo_) return;
    QToolBar* bar = attachedTo_;
    attachedTo_ = nullptr;
    for (QAction* a : std::as_const(toolbarActions_)) bar->removeAction(a);
    if (recordButton_) {
        for (QAction* a : bar->actions()) {
            if (bar->widgetForAction(a) == recordButton_) {
                bar->removeAction(a);  // the toolbar hides the widget; it stays ours
                break;
            }
        }
        recordButton_->setParent(this);
        recordButton_->hide();
    }
    bar->setVisible(toolbarWasVisible_);
}

void CardEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    attachToolbar();
    updateBand();
}

void CardEditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateBand();
}

void CardEditorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!isVisible()) detachToolbar();
}

void CardEditorView::openSheet(const std::function<QDialog*(AppStore&, QWidget*)>& factory) {
    if (!factory) return;
    QDialog* sheet = factory(store_, this);
    if (!sheet) return;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void CardEditorView::addPhoto() {
    const QString path = fileChooser()(this, QStringLiteral("Add Photo"), photoFilters());
    if (path.isEmpty()) return;
    store_.media().addPhoto(path);
}

void CardEditorView::importFile() {
    const QString path = fileChooser()(this, QStringLiteral("Import File"), documentFilters());
    if (path.isEmpty()) return;
    importFileInto(&store_, path);  // runs on; the editor stays usable
}

void CardEditorView::importAudio() {
    const QString path = fileChooser()(this, QStringLiteral("Import Audio"), audioFilters());
    if (path.isEmpty()) return;
    importAudioInto(&store_, path, cardID_);
}

// ---- large paste ----------------------------------------------------------------------

void CardEditorView::pendingDedupChanged() {
    const std::optional<PendingDedup>& pending = copy_->pendingDedup();
    if (!pending) {
        if (pasteDialog_) {
            QMessageBox* box = pasteDialog_;
            pasteDialog_ = nullptr;
            box->close();
        }
        return;
    }
    if (pasteDialog_) {
        QMessageBox* box = pasteDialog_;
        pasteDialog_ = nullptr;
        box->close();
    }
    // Asked once the keys typed before it went to the text: the question is modal to the
    // window, and Qt drops a key that reaches a window behind a modal dialog (the keys
    // typed while a long paste went in may still be on their way).
    afterDeliveredInput(this, [this, id = pending->id] {
        const std::optional<PendingDedup>& now = copy_->pendingDedup();
        if (now && now->id == id && !pasteDialog_) askAboutPaste(*now);
    });
}

void CardEditorView::askAboutPaste(const PendingDedup& pending) {
    const qsizetype lines = pending.lineCount();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("largePasteDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(pastetriage::dialogTitle(lines));
    box->setText(pastetriage::dialogTitle(lines));
    box->setInformativeText(pastetriage::dialogMessage(lines));
    const QUuid id = pending.id;
    // The choices, run when their button is clicked (before the box reports it closed).
    auto actions = std::make_shared<QHash<QAbstractButton*, std::function<void()>>>();
    if (pastetriage::offersLogBlock(lines)) {
        QPushButton* b = box->addButton(pastetriage::openAsLogButton(), QMessageBox::ActionRole);
        b->setObjectName(QStringLiteral("openAsLogButton"));
        actions->insert(b, [this] { copy_->convertPendingToLogBlock(); });
    }
    QPushButton* normalized = box->addButton(pastetriage::normalizedButton(), QMessageBox::ActionRole);
    normalized->setObjectName(QStringLiteral("normalizedDedupButton"));
    actions->insert(normalized, [this] { copy_->applyPendingDedup(LogDeduplicator::Mode::normalized); });
    QPushButton* exact = box->addButton(pastetriage::exactButton(), QMessageBox::ActionRole);
    exact->setObjectName(QStringLiteral("exactDedupButton"));
    actions->insert(exact, [this] { copy_->applyPendingDedup(LogDeduplicator::Mode::exact); });
    connect(box, &QMessageBox::buttonClicked, this, [this, id, actions](QAbstractButton* button) {
        if (!copy_->pendingDedup() || copy_->pendingDedup()->id != id) return;  // a newer paste took over
        const auto it = actions->constFind(button);
        if (it != actions->constEnd()) (*it)();
    });
    QPushButton* keep = box->addButton(pastetriage::keepButton(), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepOriginalButton"));
    box->setEscapeButton(keep);
    // The choices are long: one under the other, each readable in full.
    if (auto* buttons = box->findChild<QDialogButtonBox*>()) buttons->setOrientation(Qt::Vertical);
    box->setDefaultButton(normalized);
    // However it closes, the paste is no longer pending (a choice has cleared it already).
    connect(box, &QMessageBox::finished, this, [this, box, id] {
        if (pasteDialog_ == box) pasteDialog_ = nullptr;
        if (copy_->pendingDedup() && copy_->pendingDedup()->id == id) copy_->clearPendingDedup();
    });
    pasteDialog_ = box;
    box->open();
}

}  // namespace qn::ui
