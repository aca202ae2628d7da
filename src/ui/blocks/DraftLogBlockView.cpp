/*
 * Shows one unlocked log as editable text and keeps the stored block in step with it. Typing,
 * dedup and dropped files all change text_, the shared state, and a change starts a single-shot
 * timer whose timeout hands the text to the store's save queue. The queue answers with signals
 * carrying a save key, and from those the view sets its failure note and emits saved. Code that
 * must not lose a waiting edit, such as locking, quitting or destruction, checks the timer and
 * commits before it goes on.
 */
#include "ui/blocks/DraftLogBlockView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "core/Background.h"
#include "platform/QuitFlush.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/LogBlockRules.h"
#include "ui/blocks/LogViewParts.h"

namespace qn::ui {

LogTextEditor::LogTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("logEditor"));
    setFont(logTextFont());
    setFrameShape(QFrame::NoFrame);
    // Drops go to the log view, which appends the file's content.
    setAcceptDrops(false);
    // In a scroll area the viewport receives the drag events, so it has to refuse them too; only
    // then do they travel up to the log view.
    viewport()->setAcceptDrops(false);
}

void LogTextEditor::showText(const QString& text) {
    // setPlainText would also clear the undo history and emit textChanged, so an equal text must
    // not reach it.
    if (toPlainText() != text) setPlainText(text);
}

// Read whenever a save is scheduled, so a new value counts from the next change and not for a
// timer already running.
QN_SEAM(int) DraftLogBlockView::saveDelayMs() {
    static int ms = 500;
    return ms;
}

DraftLogBlockView::DraftLogBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), block_(block), text_(block.data.textValue()),
      saveTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("draftLogBlockView"));
    CardSaveQueue& saves = store_.cardSaves();
    // A save of an earlier view of this block that is not written yet is what the user last saw.
    if (const CardSaveQueue::Request* unsaved = saves.unsaved(saveKey()); unsaved && !unsaved->working.isEmpty()) {
        // commitSave puts exactly one block, this one, into working, so the first entry is the
        // text to go on with.
        text_ = unsaved->working.first().data.textValue();
    }
    // The queue serves other blocks too, so each of these handlers compares the key first. Passing
    // this as context ends the connections when the view is destroyed.
    connect(&saves, &CardSaveQueue::saved, this, [this](const CardSaveQueue::Written& written) {
        if (written.key == saveKey()) saveSettled(written.serial, true);
    });
    connect(&saves, &CardSaveQueue::dropped, this, [this](const QString& key, quint64 serial, bool) {
        if (key == saveKey()) saveSettled(serial, false);
    });
    connect(&saves, &CardSaveQueue::stateChanged, this, [this](const QString& key) {
        if (key == saveKey()) showSaveState();
    });
    setAcceptDrops(true);
    saveTimer_->setSingleShot(true);
    connect(saveTimer_, &QTimer::timeout, this, &DraftLogBlockView::commitSave);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);
    // The builders set lines_, saveNote_ and editor_, which hold nothing usable before; the
    // handlers and showSaveState below rely on them.
    v->addWidget(buildHeader());
    v->addWidget(buildSaveNote());
    v->addWidget(logDivider(this));
    v->addWidget(buildEditor());
    v->addWidget(logDivider(this));
    v->addWidget(buildFooter());

    // A timer still waiting at quit would not get to fire, so its text is submitted first and the
    // queue is then asked to try this key at once.
    QuitFlush::add(this, [this] {
        if (saveTimer_->isActive()) commitSave();
        store_.cardSaves().retryNow(saveKey());
    });
    // Picks up a failure left by an earlier view of this block, which no stateChanged signal would
    // announce again.
    showSaveState();
}

// Title and live line count, "Dedup" and "Lock".
QWidget* DraftLogBlockView::buildHeader() {
    const LogHeader header = makeLogHeader(Symbol::docPlaintext, this);
    QHBoxLayout* h = header.row;
    header.title->setText(LogBlockRules::title(block_.metadata));
    lines_ = header.lines;
    lines_->setText(LogBlockRules::liveLinesText(text_));
    h->addStretch(1);
    h->addWidget(buildDedupButton(header.widget));
    h->addWidget(buildLockButton(header.widget));
    return header.widget;
}

// "Dedup" and its menu: ignoring timestamps, or exact lines only.
QToolButton* DraftLogBlockView::buildDedupButton(QWidget* header) {
    // The symbol gets the height of the caption font, so it matches the text beside it at every
    // font size.
    const int capPx = QFontMetrics(styleFont(TextStyle::caption)).height();
    auto* dedup = logMenuButton(header);
    dedup->setObjectName(QStringLiteral("logDedup"));
    dedup->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    dedup->setText(QStringLiteral("Dedup"));
    dedup->setFont(styleFont(TextStyle::caption));
    dedup->setIcon(QIcon(pixmap(Symbol::line3HorizontalDecrease, capPx, color(ColorRole::label, palette()),
                                devicePixelRatioF())));
    dedup->setIconSize(QSize(capPx, capPx));
    dedup->setToolTip(QStringLiteral("Remove duplicate log lines"));
    QMenu* menu = dedup->menu();
    QAction* normalized = menu->addAction(QStringLiteral("Remove duplicates, ignore timestamps"));
    normalized->setObjectName(QStringLiteral("dedupNormalized"));
    QAction* exact = menu->addAction(QStringLiteral("Remove exact duplicate lines only"));
    exact->setObjectName(QStringLiteral("dedupExact"));
    connect(normalized, &QAction::triggered, this, [this] { applyDedup(LogDeduplicator::Mode::normalized); });
    connect(exact, &QAction::triggered, this, [this] { applyDedup(LogDeduplicator::Mode::exact); });
    return dedup;
}

// "Lock", in orange.
QToolButton* DraftLogBlockView::buildLockButton(QWidget* header) {
    const int capPx = QFontMetrics(styleFont(TextStyle::caption)).height();
    auto* lockButton = new QToolButton(header);
    lockButton->setObjectName(QStringLiteral("logLockButton"));
    lockButton->setAutoRaise(true);
    lockButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    lockButton->setText(QStringLiteral("Lock"));
    lockButton->setFont(styleFont(TextStyle::caption, QFont::Medium));
    QPalette pal = lockButton->palette();
    pal.setColor(QPalette::ButtonText, tintColor(Tint::orange));
    lockButton->setPalette(pal);
    // The palette colours only the text; the symbol is a finished pixmap and has to be tinted on
    // its own.
    lockButton->setIcon(QIcon(pixmap(Symbol::lock, capPx, tintColor(Tint::orange), devicePixelRatioF())));
    lockButton->setIconSize(QSize(capPx, capPx));
    lockButton->setToolTip(QStringLiteral("Lock log \u2014 makes it available to the LLM"));
    connect(lockButton, &QToolButton::clicked, this, &DraftLogBlockView::lock);
    return lockButton;
}

// The failure of a save that keeps failing, in red under the header.
QLabel* DraftLogBlockView::buildSaveNote() {
    saveNote_ = new QLabel(this);
    saveNote_->setObjectName(QStringLiteral("logSaveFailure"));
    saveNote_->setWordWrap(true);
    saveNote_->setFont(styleFont(TextStyle::caption));
    saveNote_->setContentsMargins(px(10), px(4), px(10), px(4));
    QPalette notePalette = saveNote_->palette();
    notePalette.setColor(QPalette::WindowText, tintColor(Tint::red));
    saveNote_->setPalette(notePalette);
    // Takes no room in the layout until showSaveState finds a failure for this block.
    saveNote_->hide();
    return saveNote_;
}

// The text; each change counts the lines again and schedules a save.
LogTextEditor* DraftLogBlockView::buildEditor() {
    editor_ = new LogTextEditor(this);
    editor_->setMinimumHeight(px(120));
    editor_->setMaximumHeight(px(400));
    // Filled before textChanged is connected, so loading a log schedules no save, even where the
    // editor returns the text slightly changed, such as "\r\n" as "\n".
    editor_->showText(text_);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        const QString now = editor_->toPlainText();
        // textChanged also fires for format-only changes and for text that setText has already
        // stored; neither may schedule a save here.
        if (now == text_) return;
        text_ = now;
        lines_->setText(LogBlockRules::liveLinesText(text_));
        scheduleSave();
    });
    return editor_;
}

// "Drop a file to append".
QWidget* DraftLogBlockView::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("logFooter"));
    setBackground(footer, color(ColorRole::controlBackground, palette()));
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(px(10), px(4), px(10), px(4));
    f->setSpacing(px(6));
    auto* dropSymbol = new QLabel(footer);
    const int cap2Px = QFontMetrics(styleFont(TextStyle::caption2)).height();
    dropSymbol->setPixmap(pixmap(Symbol::arrowDownDoc, cap2Px, color(ColorRole::tertiaryLabel, palette()),
                                 devicePixelRatioF()));
    f->addWidget(dropSymbol);
    f->addWidget(textLabel(QStringLiteral("Drop a file to append"), TextStyle::caption2, ColorRole::tertiaryLabel, footer));
    f->addStretch(1);
    return footer;
}

// The child timer is still alive in this body, since QWidget deletes its children afterwards. The
// submitted request holds copies, so it does not need the view.
DraftLogBlockView::~DraftLogBlockView() {
    // Edits of the last half second are not lost when the row goes: the queue writes them.
    if (saveTimer_->isActive()) commitSave();
    store_.cardSaves().retryNow(saveKey());
}

// Card "c1" and block "b2" give "c1/b2". A later view of the same block builds the same key, which
// is how it finds text not written yet.
QString DraftLogBlockView::saveKey() const { return cardID_ + QLatin1Char('/') + block_.id; }

// The block's ID is replaced as well and saveKey follows it, so this must be the same block in a
// newer state; another ID would send later saves to another key.
void DraftLogBlockView::setBlock(const Block& block) { block_ = block; }

void DraftLogBlockView::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    lines_->setText(LogBlockRules::liveLinesText(text_));
    editor_->showText(text_);  // its textChanged sees the same text and does nothing more
    scheduleSave();
}

// commitSave moves an edit from the first condition to the second: it stops the timer and submits
// in the same call.
bool DraftLogBlockView::savePending() const {
    return saveTimer_->isActive() || store_.cardSaves().isPending(saveKey());
}

std::optional<QString> DraftLogBlockView::saveFailure() const { return store_.cardSaves().failure(saveKey()); }

void DraftLogBlockView::showSaveState() {
    const std::optional<QString> failure = saveFailure();
    saveNote_->setVisible(failure.has_value());
    if (failure) saveNote_->setText(CardSaveQueue::noticeText(*failure));
}

// Starting a running timer restarts it: with 500 ms, changes at 0, 200 and 400 ms lead to one save
// at 900 ms.
void DraftLogBlockView::scheduleSave() { saveTimer_->start(saveDelayMs()); }

void DraftLogBlockView::commitSave() {
    // Needed when the call does not come from the timer: otherwise the same text would be
    // submitted again later, and saveSettled would take the running timer for a newer edit.
    saveTimer_->stop();
    // The merge function runs later and off the main thread, perhaps after this view is gone, so
    // it captures copies and never this.
    const QString id = block_.id;
    const QString text = text_;
    const std::optional<BlockMetadata> meta = block_.metadata;
    const std::optional<QString> artifact = block_.artifactID;
    CardSaveQueue::Request request;
    request.key = saveKey();
    request.cardID = cardID_;
    // Works on the list it is given at write time rather than on a list remembered here. Throwing
    // NothingToSave ends the request without a write, which this view hears of through dropped.
    request.merge = [id, text, meta, artifact](QList<Block>& list) {
        // A block that is gone or locked meanwhile is left as it is.
        if (!LogBlockRules::applyDraftSave(list, id, text, meta, artifact)) throw CardSaveQueue::NothingToSave{};
    };
    // What a new view of this block shows while the write is still outstanding; the constructor
    // reads it back.
    request.working = {Block{id, BlockType::DraftLog, BlockData::text(text), artifact, meta}};
    lastSubmitted_ = store_.cardSaves().submit(std::move(request));
}

// Reports only the newest save. After submits 4 and 5, the end of 4 is ignored and the end of 5 is
// reported, unless the timer runs: then a later edit is waiting and its own save will report. A
// view that has submitted nothing has 0 here and so also reports a save begun by an earlier view.
void DraftLogBlockView::saveSettled(quint64 serial, bool written) {
    if (serial < lastSubmitted_ || saveTimer_->isActive()) return;
    Q_EMIT saved(written);
}

void DraftLogBlockView::applyDedup(LogDeduplicator::Mode mode) {
    const LogDeduplicator::Result result = LogDeduplicator::deduplicate(text_, mode);
    store_.setToastMessage(result.summary());
    setText(result.text);
    // setText returns early when no line was removed, so this call makes sure a save follows in
    // that case too; otherwise it only restarts the timer.
    scheduleSave();
}

void DraftLogBlockView::lock() {
    if (saveTimer_->isActive()) commitSave();
    // The lock joins the card's writes after the text being written, so it takes that text;
    // the store keeps it (and retries it) whether or not this view is still there.
    store_.lockLogBlock(block_.id, cardID_);
    // The lock waits behind the card's text, so a write that failed earlier is tried again now
    // rather than at its next turn.
    store_.cardSaves().retryNow(saveKey());
}

void DraftLogBlockView::appendFile(const QString& path) {
    // The view and path are parameters, not captures: parameters are copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement.
    // QCoro starts the coroutine at once and lets it run on after its Task is dropped.
    [](QPointer<DraftLogBlockView> view, QString file) -> QCoro::Task<void> {
        auto read = [file] { return LogBlockRules::readDroppedFile(file); };
        auto task = inBackground(std::move(read));
        const LogBlockRules::DroppedFile got = co_await std::move(task);
        // The view can be deleted while the file is being read; the QPointer is null then.
        if (!view) co_return;
        const QString name = QFileInfo(file).fileName();
        if (std::holds_alternative<LogBlockRules::TooLarge>(got)) {
            view->store_.setToastMessage(LogBlockRules::tooLargeToast(name));
        } else if (const auto* content = std::get_if<QString>(&got); content && !content->isEmpty()) {
            // text_ is read after the wait, so anything typed during the reading is kept and the
            // file goes after it.
            view->setText(LogBlockRules::appended(view->text_, *content));
            view->store_.setToastMessage(name + QStringLiteral(" appended"));
            // Also stops the timer that setText has just started, so the drop leads to one save.
            view->commitSave();
        }
        // Emitted for an empty or too large file as well, although nothing was appended.
        Q_EMIT view->fileHandled();
    }(QPointer<DraftLogBlockView>(this), path);
}

void DraftLogBlockView::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt would not deliver the drop to the widget.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void DraftLogBlockView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    event->acceptProposedAction();
    // Only the first item counts.
    const QUrl first = urls.first();
    // A web address is not a local file, so nothing is read or appended for it.
    if (first.isLocalFile()) appendFile(first.toLocalFile());
}

void DraftLogBlockView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mask is made for one size, so it has to be renewed after each resize.
    maskToLogFrame(this);
}

void DraftLogBlockView::paintEvent(QPaintEvent*) { paintLogFrame(this, withOpacity(tintColor(Tint::orange), 0.3)); }

}  // namespace qn::ui
