#include "ui/dialog/DialogPaneView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "app/runner/AgentRunner.h"
#include "app/store/AppStore.h"
#include "core/Background.h"
#include "spells/SpellTierStore.h"
#include "ui/AppInput.h"
#include "ui/Dot.h"
#include "ui/ElidedLabel.h"
#include "ui/Icons.h"
#include "ui/TerminalPalette.h"
#include "ui/Timings.h"
#include "ui/dialog/DialogMessageRow.h"
#include "ui/dialog/ModelSelectorBadge.h"
#include "ui/dialog/PromptTextEdit.h"
#include "ui/dialog/SpellBreadcrumb.h"
#include "ui/dialog/StreamingProgressCaption.h"

namespace qn::ui {

namespace {

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(std::max(1, px(1)));
    setBackground(line, withOpacity(term::border(), 0.5));
    return line;
}

QLabel* symbolLabel(Symbol symbol, TextStyle style, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap(symbol, QFontMetrics(styleFont(style)).height() - 2, tint));
    return label;
}

// How much of a root or folder tier's name a narrow spell path still shows.
constexpr int kTierNameKeptCharacters = 16;

// One button of the breadcrumb: symbol, label, dot when the tier has a file, pencil.
class TierButton : public QPushButton {
public:
    TierButton(const SpellTierButton& b, QWidget* parent) : QPushButton(parent) {
        setObjectName(QStringLiteral("tierButton"));
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(px(6), px(3), px(6), px(3));
        row->setSpacing(px(4));
        const Symbol symbol = symbolNamed(b.symbol).value_or(Symbol::folder);
        row->addWidget(symbolLabel(symbol, TextStyle::caption2, withOpacity(term::cyan(), 0.7), this));
        // A long name ends in "…" where the pane is too narrow for the whole path; the
        // button's tooltip names the tier whole.
        auto* label = new ElidedLabel(Qt::ElideRight, this);
        label->setObjectName(QStringLiteral("tierLabel"));
        label->setFont(monoFont(TextStyle::caption));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, withOpacity(term::cyan(), 0.85));
        label->setPalette(palette);
        label->setFullText(b.label);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, 1);
        row->addWidget(symbolLabel(Symbol::pencil, TextStyle::caption2, withOpacity(term::dimText(), 0.35), this));
        for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(b.label);
        setToolTip(b.sheetTitle);
        // Narrower than its whole label when the row has no room for it.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setHasContent(b.hasContent);
    }
    // The dot goes before the pencil.
    void setHasContent(bool has) {
        auto* dot = findChild<QWidget*>(QStringLiteral("tierDot"), Qt::FindDirectChildrenOnly);
        if (has == (dot != nullptr)) return;
        auto* row = static_cast<QHBoxLayout*>(layout());
        if (has) {
            dot = new Dot(term::green(), 4, this);
            dot->setObjectName(QStringLiteral("tierDot"));
            dot->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->insertWidget(row->count() - 1, dot);
            dot->show();
        } else {
            row->removeWidget(dot);
            dot->hide();
            dot->setParent(nullptr);
            dot->deleteLater();
        }
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withOpacity(term::border(), 0.4), 0.5));
        p.setBrush(withOpacity(term::border(), 0.15));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), pxF(4), pxF(4));
    }
};

// Widgets added to a shown parent stay hidden until control returns to the event
// loop, and a layout leaves them out of its size meanwhile. Shows them now, so that a
// size taken from the layout counts them.
void showAdded(QLayout* layout) {
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget()) w->show();
}

// Takes a row out of the transcript at once; it is deleted when control returns.
void discard(QWidget* w) {
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

// The pane's rounded border, drawn above its children. What of the children lies
// outside the rounded corners is covered with the ground behind the pane, so their
// square corners never show past the border.
class PaneFrame : public QWidget {
public:
    explicit PaneFrame(QWidget* pane) : QWidget(pane) {
        setObjectName(QStringLiteral("paneFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    double focusAmount = 0.0;  // 0: border, 1: focus border

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double width = 1.0 + 0.5 * focusAmount;
        const QColor a = term::border();
        const QColor b = term::borderFocus();
        const auto mix = [&](float x, float y) { return x + (y - x) * float(focusAmount); };
        const QColor c =
            QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()));
        const double inset = width / 2;
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), pxF(6), pxF(6));
        QPainterPath whole;
        whole.addRect(QRectF(rect()));
        const QWidget* behind = parentWidget() ? parentWidget()->parentWidget() : nullptr;
        const QColor ground = (behind ? behind->palette() : QApplication::palette()).color(QPalette::Window);
        p.fillPath(whole.subtracted(rounded), ground);
        p.setPen(QPen(c, width));
        p.drawPath(rounded);
    }
};

QLabel* chevron(QWidget* parent) {
    auto* c = terminalText(QStringLiteral("›"), withOpacity(term::dimText(), 0.4), TextStyle::caption, parent, false);
    c->setObjectName(QStringLiteral("chevron"));
    c->setWordWrap(false);
    c->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return c;
}

}  // namespace

QN_SEAM(int) DialogPaneView::rowBatch() {
    static int batch = 20;
    return batch;
}

QN_SEAM(DialogPaneView::TierFileCheck) DialogPaneView::tierFileCheck() {
    static TierFileCheck check = [](const QString& path) { return tierFileHasContent(path); };
    return check;
}

DialogPaneView::TierEditorFactory& DialogPaneView::tierEditorFactory() {
    static TierEditorFactory factory;
    return factory;
}

DialogPaneView::DialogPaneView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("dialogPane"));
    // The pane is a terminal in either appearance. Children that take the inherited
    // palette (breadcrumb buttons, slash rows, badge) get its light text on its dark
    // ground; with the desktop's light palette they would be dark on dark.
    QPalette terminal = palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        terminal.setColor(role, term::dimText());
    }
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) terminal.setColor(role, term::bg());
    setPalette(terminal);
    auto* stack = new QVBoxLayout(this);
    // Room for the border drawn around the children.
    stack->setContentsMargins(2, 2, 2, 2);
    stack->setSpacing(0);
    stack->addWidget(buildBreadcrumb());
    stack->addWidget(divider(this));
    stack->addWidget(buildTranscript(), 1);
    stack->addWidget(buildSlashList());
    stack->addWidget(divider(this));
    stack->addWidget(buildInputRow());
    stack->addWidget(buildQueueBanner());
    buildBorder();
    connectSignals();
    watchTierFolder();
    bindRunner();
}

// The breadcrumb of spell tiers, in a horizontal scroll area without indicators, and
// the watcher of the tier folder that keeps its dots current.
QWidget* DialogPaneView::buildBreadcrumb() {
    auto* crumbScroll = new QScrollArea(this);
    crumbScroll->setObjectName(QStringLiteral("breadcrumbScroll"));
    crumbScroll->setFrameShape(QFrame::NoFrame);
    crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->setWidgetResizable(true);
    breadcrumb_ = new QWidget;
    breadcrumb_->setObjectName(QStringLiteral("breadcrumb"));
    setBackground(breadcrumb_, term::bgHeader());
    breadcrumbRow_ = new QHBoxLayout(breadcrumb_);
    breadcrumbRow_->setContentsMargins(px(8), px(5), px(8), px(5));
    breadcrumbRow_->setSpacing(px(4));
    crumbScroll->setWidget(breadcrumb_);
    crumbScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    crumbScroll_ = crumbScroll;
    setBackground(crumbScroll, term::bgHeader());
    tierWatcher_ = new QFileSystemWatcher(this);
    connect(tierWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchTierFolder();
        rebuildBreadcrumb();
    });
    return crumbScroll;
}

// The transcript: welcome lines, rows of messages, the streaming row and the error row.
QWidget* DialogPaneView::buildTranscript() {
    transcript_ = new QScrollArea(this);
    transcript_->setObjectName(QStringLiteral("transcript"));
    transcript_->setFrameShape(QFrame::NoFrame);
    transcript_->setWidgetResizable(true);
    transcript_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The transcript gives way first when the slash list needs the room.
    transcript_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    transcriptBody_ = new QWidget;
    transcriptBody_->setObjectName(QStringLiteral("transcriptBody"));
    setBackground(transcriptBody_, term::bg());
    transcriptRows_ = new QVBoxLayout(transcriptBody_);
    transcriptRows_->setContentsMargins(px(12), px(8), px(12), px(8));
    transcriptRows_->setSpacing(0);
    transcriptRows_->addWidget(buildWelcome());
    transcriptRows_->addWidget(buildErrorRow());
    // The conversation's records that wait for the notebook, or that it refused.
    recordsNotice_ = terminalText(QString(), withOpacity(term::cyan(), 0.85), TextStyle::caption, transcriptBody_, true);
    recordsNotice_->setObjectName(QStringLiteral("recordsNotice"));
    recordsNotice_->hide();
    transcriptRows_->addWidget(recordsNotice_);
    transcriptRows_->addStretch(1);
    transcript_->setWidget(transcriptBody_);
    setBackground(transcript_->viewport(), term::bg());
    transcriptBody_->installEventFilter(this);
    followTranscriptScrolling();
    return transcript_;
}

QWidget* DialogPaneView::buildWelcome() {
    welcome_ = new QWidget(transcriptBody_);
    welcome_->setObjectName(QStringLiteral("welcome"));
    auto* lines = new QVBoxLayout(welcome_);
    lines->setContentsMargins(0, 0, 0, px(8));
    lines->setSpacing(px(3));
    lines->addWidget(terminalText(QStringLiteral("✦ orvex office — ready"), withOpacity(term::green(), 0.5),
                                  TextStyle::caption, welcome_, false));
    lines->addWidget(terminalText(QStringLiteral("paste a prompt and press return"),
                                  withOpacity(term::dimText(), 0.4), TextStyle::caption, welcome_, false));
    return welcome_;
}

QWidget* DialogPaneView::buildErrorRow() {
    errorRow_ = new QWidget(transcriptBody_);
    errorRow_->setObjectName(QStringLiteral("errorRow"));
    auto* row = new QHBoxLayout(errorRow_);
    row->setContentsMargins(0, px(2), 0, px(2));
    row->setSpacing(px(8));
    errorMark_ = terminalText(QStringLiteral("✗"), term::red(), TextStyle::body, errorRow_, false);
    errorMark_->setObjectName(QStringLiteral("errorMark"));
    row->addWidget(errorMark_, 0, Qt::AlignTop);
    errorText_ = terminalText(QString(), withOpacity(term::red(), 0.95), TextStyle::caption, errorRow_, true);
    errorText_->setObjectName(QStringLiteral("errorText"));
    row->addWidget(errorText_, 1, Qt::AlignTop);
    errorRow_->hide();
    return errorRow_;
}

void DialogPaneView::followTranscriptScrolling() {
    connect(transcript_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        QScrollBar* bar = transcript_->verticalScrollBar();
        if (keepFromBottom_) {
            bar->setValue(max - *keepFromBottom_);
            keepFromBottom_.reset();
        } else if (scrollPending_) {
            bar->setValue(max);
        }
        // Rows too few to fill the transcript: build older ones.
        if (max == 0 && firstBuilt_ > 0) QTimer::singleShot(0, this, &DialogPaneView::buildEarlierRows);
    });
    // Rows of older messages are built as the top comes near.
    connect(transcript_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (firstBuilt_ > 0 && !scrollPending_ && value <= transcript_->viewport()->height() / 2) {
            QTimer::singleShot(0, this, &DialogPaneView::buildEarlierRows);
        }
    });
}

// The list of matching slash commands, shown only while the field starts with "/".
QWidget* DialogPaneView::buildSlashList() {
    slashList_ = new QWidget(this);
    slashList_->setObjectName(QStringLiteral("slashList"));
    setBackground(slashList_, term::bg());
    new QVBoxLayout(slashList_);
    slashList_->layout()->setContentsMargins(0, 1, 0, 0);
    slashList_->layout()->setSpacing(0);
    slashList_->hide();
    return slashList_;
}

// The prompt glyph, the field, the model badge and the send/stop button.
QWidget* DialogPaneView::buildInputRow() {
    inputRow_ = new QWidget(this);
    inputRow_->setObjectName(QStringLiteral("inputRow"));
    setBackground(inputRow_, term::bgInput());
    auto* row = new QHBoxLayout(inputRow_);
    row->setContentsMargins(px(12), 0, 0, 0);
    row->setSpacing(0);
    promptGlyph_ = terminalText(QStringLiteral("> "), withOpacity(term::green(), 0.5), TextStyle::body, inputRow_,
                                false);
    promptGlyph_->setObjectName(QStringLiteral("promptGlyph"));
    promptGlyph_->setFont(monoFont(TextStyle::body, QFont::Bold));
    promptGlyph_->setWordWrap(false);
    row->addWidget(promptGlyph_, 0, Qt::AlignVCenter);
    input_ = new PromptTextEdit(inputRow_);
    input_->setFont(monoFont(TextStyle::body));
    {
        QPalette p = input_->palette();
        p.setColor(QPalette::Text, withOpacity(term::green(), 0.9));
        p.setColor(QPalette::Base, term::bgInput());
        input_->setPalette(p);
    }
    input_->setContentsMargins(0, px(8), 0, px(8));
    input_->keyHandler = [this](QKeyEvent* e) { return handleKey(e); };
    // A key typed into the prompt belongs to the card (or folder) shown: a Return held for a
    // paste sends to its runner, whatever is shown once it is typed.
    input_->keyOwnerNow = [this]() -> QObject* { return runner_.data(); };
    row->addWidget(input_, 1, Qt::AlignVCenter);
    badge_ = new ModelSelectorBadge(store_, inputRow_);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addSpacing(px(6));
    sendButton_ = new QToolButton(inputRow_);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    sendButton_->setAutoRaise(true);
    sendButton_->setIconSize(QSize(px(20), px(20)));
    sendButton_->setCursor(Qt::PointingHandCursor);
    sendButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    row->addWidget(sendButton_, 0, Qt::AlignVCenter);
    row->addSpacing(px(10));
    inputRow_->installEventFilter(this);
    return inputRow_;
}

// The banner of queued prompts with its "Clear queue" button.
QWidget* DialogPaneView::buildQueueBanner() {
    queueBanner_ = new QWidget(this);
    queueBanner_->setObjectName(QStringLiteral("queueBanner"));
    setBackground(queueBanner_, withOpacity(term::cyan(), 0.06));
    {
        auto* q = new QHBoxLayout(queueBanner_);
        q->setContentsMargins(px(10), px(6), px(10), px(6));
        q->setSpacing(px(6));
        q->addWidget(symbolLabel(Symbol::trayAndArrowUp, TextStyle::caption2, withOpacity(term::cyan(), 0.8),
                                 queueBanner_));
        queueText_ = terminalText(QString(), withOpacity(term::cyan(), 0.8), TextStyle::caption2, queueBanner_,
                                  false);
        queueText_->setObjectName(QStringLiteral("queueText"));
        queueText_->setWordWrap(false);
        q->addWidget(queueText_);
        q->addStretch(1);
        auto* clear = new QPushButton(QStringLiteral("Clear queue"), queueBanner_);
        clear->setObjectName(QStringLiteral("clearQueue"));
        clear->setFlat(true);
        clear->setFont(styleFont(TextStyle::caption2));
        {
            QPalette p = clear->palette();
            p.setColor(QPalette::ButtonText, term::dimText());
            clear->setPalette(p);
        }
        connect(clear, &QPushButton::clicked, this, [this] {
            if (runner_) runner_->setPendingMessages({});
        });
        q->addWidget(clear);
    }
    queueBanner_->hide();
    return queueBanner_;
}

// The rounded border above the children, following the field's focus, and the eased
// look of the send button.
void DialogPaneView::buildBorder() {
    focusRing_ = new QVariantAnimation(this);
    focusRing_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(focusRing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        focusAmount_ = v.toDouble();
        static_cast<PaneFrame*>(frame_)->focusAmount = focusAmount_;
        frame_->update();
    });
    // The send button's look changes over the focus ring's time.
    sendLook_ = new QVariantAnimation(this);
    sendLook_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(sendLook_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        sendTint_ = v.value<QColor>();
        sendButton_->setIcon(QIcon(pixmap(sendShowsStop_ ? Symbol::stopCircleFill : Symbol::arrowUpCircleFill, px(20),
                                          sendTint_)));
    });
    frame_ = new PaneFrame(this);
    frame_->setGeometry(rect());
    frame_->raise();
}

// The field, the send button and the store drive the pane.
void DialogPaneView::connectSignals() {
    connect(input_, &PromptTextEdit::focusChanged, this, [this](bool focused) {
        inputFocused_ = focused;
        promptGlyph_->setText(focused ? QStringLiteral("❯ ") : QStringLiteral("> "));
        QPalette p = promptGlyph_->palette();
        p.setColor(QPalette::WindowText, focused ? term::green() : withOpacity(term::green(), 0.5));
        promptGlyph_->setPalette(p);
        focusRing_->stop();
        focusRing_->setDuration(timings().focusRingMs);
        focusRing_->setStartValue(focusAmount_);
        focusRing_->setEndValue(focused ? 1.0 : 0.0);
        focusRing_->start();
    });
    connect(input_, &QPlainTextEdit::textChanged, this, &DialogPaneView::onInputChanged);
    connect(sendButton_, &QToolButton::clicked, this, [this] {
        if (runner_ && runner_->isStreaming()) {
            runner_->cancel();
        } else if (AppInput* input = AppInput::current(); input && input->pastes().isPastingInto(input_)) {
            // The prompt goes with the paste on its way into it: the click waits for it as
            // a Return typed now does.
            QKeyEvent send(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QCoreApplication::sendEvent(input_, &send);
        } else {
            submit();
        }
    });
    connect(&store_, &AppStore::agentRunnerChanged, this, &DialogPaneView::bindRunner);
    connect(&store_, &AppStore::cardsChanged, this, &DialogPaneView::rebuildBreadcrumb);
    connect(&store_, &AppStore::foldersChanged, this, &DialogPaneView::rebuildBreadcrumb);
}

DialogPaneView::~DialogPaneView() {
    // Closing the window moves the focus out of the field while the pane is half gone.
    disconnect(input_, nullptr, this, nullptr);
}

AgentRunner* DialogPaneView::runner() const { return runner_; }

void DialogPaneView::bindRunner() {
    if (runner_) disconnect(runner_, nullptr, this, nullptr);
    runner_ = store_.agentRunner();
    for (DialogMessageRow* line : lines_) discard(line);
    lines_.clear();
    firstBuilt_ = 0;
    shownCount_ = 0;
    keepFromBottom_.reset();
    discard(streamingRow_);
    streamingRow_ = nullptr;
    if (runner_) {
        connect(runner_, &AgentRunner::messagesChanged, this, &DialogPaneView::syncMessages);
        connect(runner_, &AgentRunner::replyTextAppended, this, &DialogPaneView::appendReplyText);
        connect(runner_, &AgentRunner::replyReasoningAppended, this, &DialogPaneView::appendReplyReasoning);
        connect(runner_, &AgentRunner::isStreamingChanged, this, [this] {
            syncMessages();
            syncSendButton();
            if (runner_ && runner_->isStreaming() != lastStreaming_) scrollToBottomSoon();
            lastStreaming_ = runner_ && runner_->isStreaming();
        });
        connect(runner_, &AgentRunner::firstTokenAtChanged, this, &DialogPaneView::syncStreamingRow);
        connect(runner_, &AgentRunner::errorMessageChanged, this, &DialogPaneView::syncError);
        connect(runner_, &AgentRunner::recordsNoticeChanged, this, &DialogPaneView::syncRecordsNotice);
        connect(runner_, &AgentRunner::pendingMessagesChanged, this, &DialogPaneView::syncQueue);
        connect(runner_, &AgentRunner::currentCardIDChanged, this, &DialogPaneView::rebuildBreadcrumb);
        connect(runner_, &AgentRunner::contextFolderIDChanged, this, &DialogPaneView::rebuildBreadcrumb);
    }
    lastStreaming_ = runner_ && runner_->isStreaming();
    badge_->setRunner(runner_);
    syncMessages();
    syncError();
    syncRecordsNotice();
    syncQueue();
    syncSendButton();
    rebuildBreadcrumb();
}

void DialogPaneView::syncMessages() {
    const QList<DialogMessage> empty;
    const QList<DialogMessage>& messages = runner_ ? runner_->messages() : empty;
    const bool streaming = runner_ && runner_->isStreaming();
    const qsizetype before = shownCount_;
    const qsizetype n = messages.size();
    // lines_[k] shows messages[firstBuilt_ + k].
    const bool sameStart = !lines_.isEmpty() && firstBuilt_ < n && lines_.first()->message().id == messages[firstBuilt_].id;
    const bool sameRows = n == before && sameStart && lines_.last()->message().id == messages.last().id &&
                          firstBuilt_ + lines_.size() == n;
    if (sameRows) {
        // A streamed piece: only the last row changes (and the one before it when the
        // stream moved on).
        if (lines_.size() > 1) lines_[lines_.size() - 2]->setMessage(messages[n - 2], false);
        lines_.last()->setMessage(messages.last(), streaming);
    } else {
        // Rows only for the newest messages; older ones are built when scrolled to.
        if (!sameStart) firstBuilt_ = std::max<qsizetype>(0, n - rowBatch());
        const qsizetype want = n - firstBuilt_;
        for (qsizetype k = 0; k < want; ++k) {
            const qsizetype i = firstBuilt_ + k;
            const bool lastStreams = streaming && i == n - 1;
            if (k < lines_.size()) {
                lines_[k]->setMessage(messages[i], lastStreams);
            } else {
                auto* line = new DialogMessageRow(messages[i], lastStreams, transcriptBody_);
                // Rows go after the welcome lines and before the streaming row.
                transcriptRows_->insertWidget(int(1 + k), line);
                lines_.append(line);
            }
        }
        while (lines_.size() > want) discard(lines_.takeLast());
    }
    shownCount_ = n;
    welcome_->setVisible(n == 0);
    syncStreamingRow();
    if (n != before) scrollToBottomSoon();
}

// The built row of a message, searched from the newest; none when it is not built.
DialogMessageRow* DialogPaneView::rowOf(const QString& messageID) const {
    for (auto it = lines_.crbegin(); it != lines_.crend(); ++it)
        if ((*it)->message().id == messageID) return *it;
    return nullptr;
}

// A streamed piece goes to its row as it is; a row built later reads the whole text.
void DialogPaneView::appendReplyText(const QString& messageID, const QString& piece) {
    if (DialogMessageRow* row = rowOf(messageID)) row->appendText(piece);
    syncStreamingRow();  // the cursor line gives way to the caption once text arrived
}

void DialogPaneView::appendReplyReasoning(const QString& messageID, const QString& piece) {
    if (DialogMessageRow* row = rowOf(messageID)) row->appendReasoning(piece);
    syncStreamingRow();
}

void DialogPaneView::buildEarlierRows() {
    if (!runner_ || firstBuilt_ <= 0 || keepFromBottom_) return;
    const QList<DialogMessage>& messages = runner_->messages();
    if (firstBuilt_ > messages.size()) return;
    const qsizetype from = std::max<qsizetype>(0, firstBuilt_ - rowBatch());
    QScrollBar* bar = transcript_->verticalScrollBar();
    // What is on screen stays where it is while the rows go in above it.
    keepFromBottom_ = bar->maximum() - bar->value();
    for (qsizetype i = firstBuilt_ - 1; i >= from; --i) {
        auto* line = new DialogMessageRow(messages[i], false, transcriptBody_);
        transcriptRows_->insertWidget(1, line);
        lines_.prepend(line);
    }
    firstBuilt_ = from;
}

void DialogPaneView::syncStreamingRow() {
    const bool streaming = runner_ && runner_->isStreaming();
    enum { none, cursor, caption } want = none;
    if (streaming) {
        const QList<DialogMessage>& m = runner_->messages();
        if (m.isEmpty() || m.last().content.isEmpty())
            want = cursor;
        else if (runner_->firstTokenAt())
            want = caption;
    }
    const bool isCursor = streamingRow_ && qobject_cast<StreamingCursor*>(streamingRow_);
    const bool isCaption = streamingRow_ && qobject_cast<StreamingProgressCaption*>(streamingRow_);
    if ((want == cursor && isCursor) || (want == caption && isCaption) || (want == none && !streamingRow_)) return;
    discard(streamingRow_);
    streamingRow_ = nullptr;
    if (want == none) return;
    if (want == cursor)
        streamingRow_ = new StreamingCursor(transcriptBody_);
    else
        streamingRow_ = new StreamingProgressCaption(runner_, transcriptBody_);
    transcriptRows_->insertWidget(int(1 + lines_.size()), streamingRow_);
}

void DialogPaneView::syncError() {
    const std::optional<QString> error = runner_ ? runner_->errorMessage() : std::nullopt;
    errorText_->setText(error.value_or(QString()));
    errorRow_->setVisible(error.has_value());
    // A slash command's answer ("/model") is a notice in the reply's colours, not an error.
    const bool notice = error && isSlashAnswer(*error);
    const auto paint = [](QLabel* label, const QColor& colour) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        p.setColor(QPalette::Text, colour);
        label->setPalette(p);
    };
    errorMark_->setText(notice ? QStringLiteral("›") : QStringLiteral("✗"));
    paint(errorMark_, notice ? withOpacity(term::cyan(), 0.85) : term::red());
    paint(errorText_, notice ? term::dimText() : withOpacity(term::red(), 0.95));
}

void DialogPaneView::syncRecordsNotice() {
    const std::optional<QString> notice = runner_ ? runner_->recordsNotice() : std::nullopt;
    // A new word on what waits or was lost comes into view, under the rows it speaks of.
    const bool news = notice && (recordsNotice_->isHidden() || recordsNotice_->text() != *notice);
    recordsNotice_->setText(notice.value_or(QString()));
    recordsNotice_->setVisible(notice.has_value());
    if (news) scrollToBottomSoon();
}

void DialogPaneView::syncQueue() {
    const qsizetype n = runner_ ? runner_->pendingMessages().size() : 0;
    queueText_->setText(queueBannerText(n));
    queueBanner_->setVisible(n > 0);
}

void DialogPaneView::syncSendButton() {
    const bool streaming = runner_ && runner_->isStreaming();
    const bool hasText = !inputText().trimmed().isEmpty();
    const QColor target = streaming ? term::red() : hasText ? term::green() : withOpacity(term::green(), 0.25);
    sendButton_->setToolTip(streaming ? QStringLiteral("Stop") : QStringLiteral("Send"));
    sendButton_->setProperty("streaming", streaming);
    sendButton_->setEnabled(streaming || hasText);
    if (sendTint_.isValid() && target == sendTint_ && streaming == sendShowsStop_ &&
        sendLook_->state() != QAbstractAnimation::Running) {
        return;
    }
    // The symbol changes at once; its colour follows over the focus ring's time.
    const bool firstLook = !sendTint_.isValid();
    sendShowsStop_ = streaming;
    sendLook_->stop();
    if (firstLook || timings().focusRingMs <= 0) {
        sendTint_ = target;
        sendButton_->setIcon(QIcon(pixmap(streaming ? Symbol::stopCircleFill : Symbol::arrowUpCircleFill, px(20), target)));
        return;
    }
    sendLook_->setDuration(timings().focusRingMs);
    sendLook_->setStartValue(sendTint_);
    sendLook_->setEndValue(target);
    sendLook_->start();
}

void DialogPaneView::watchTierFolder() {
    const QString dir = store_.spellTierStore().dir();
    if (!tierWatcher_->directories().contains(dir) && QDir(dir).exists()) tierWatcher_->addPath(dir);
    // Until the folder exists, watch its parent so its creation is seen.
    const QString parentDir = QFileInfo(dir).absolutePath();
    if (!QDir(dir).exists() && QDir(parentDir).exists() && !tierWatcher_->directories().contains(parentDir))
        tierWatcher_->addPath(parentDir);
}

void DialogPaneView::rebuildBreadcrumb() {
    while (QLayoutItem* item = breadcrumbRow_->takeAt(0)) {
        if (QWidget* w = item->widget()) discard(w);
        delete item;
    }
    auto* title = terminalText(QStringLiteral("spell:"), withOpacity(term::dimText(), 0.6), TextStyle::caption,
                               breadcrumb_, false);
    title->setWordWrap(false);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    breadcrumbRow_->addWidget(title, 0, Qt::AlignVCenter);
    const std::optional<QString> cardID = runner_ ? runner_->currentCardID() : std::nullopt;
    const std::optional<QString> folderID = runner_ ? runner_->contextFolderID() : std::nullopt;
    QList<SpellTierButton> buttons = spellBreadcrumbButtons(cardID, folderID, store_.cards(), store_.folders());
    tierButtons_.clear();
    QStringList paths;
    bool first = true;
    for (SpellTierButton& b : buttons) {
        QString path;
        try {
            path = store_.spellTierStore().filePath(b.tier);
        } catch (...) {
            // An id that names no file: the tier has no file to show.
        }
        paths.append(path);
        // What the last read found, until this one answers.
        b.hasContent = tierDots_.value(path, false);
        if (!first) breadcrumbRow_->addWidget(chevron(breadcrumb_), 0, Qt::AlignVCenter);
        first = false;
        auto* button = new TierButton(b, breadcrumb_);
        connect(button, &QPushButton::clicked, this,
                [this, tier = b.tier, label = b.sheetTitle] { openTierEditor(tier, label); });
        breadcrumbRow_->addWidget(button, 0, Qt::AlignVCenter);
        tierButtons_.append(button);
    }
    // A narrow row takes its room from every tier alike: the tiers before the last keep
    // a folder's usual name whole, so that the card's title gives way first.
    for (qsizetype i = 0; i + 1 < tierButtons_.size(); ++i) {
        if (auto* label = tierButtons_[i]->findChild<ElidedLabel*>(QStringLiteral("tierLabel")))
            label->setLeastCharacters(kTierNameKeptCharacters);
    }
    breadcrumbRow_->addStretch(1);
    showAdded(breadcrumbRow_);
    crumbScroll_->setFixedHeight(breadcrumbRow_->sizeHint().height());
    readTierDots(++crumbGeneration_, paths);
}

QCoro::Task<void> DialogPaneView::readTierDots(quint64 generation, QStringList paths) {
    QPointer<DialogPaneView> self(this);
    ++tierReadsPending_;
    auto task = inBackground([paths, check = tierFileCheck()] {
        QList<bool> found;
        for (const QString& path : paths) found.append(!path.isEmpty() && check && check(path));
        return found;
    });
    const QList<bool> found = co_await std::move(task);
    if (!self) co_return;
    --tierReadsPending_;
    // A newer rebuild reads again; what this read found may already be out of date.
    const bool applied = generation == crumbGeneration_;
    if (applied) {
        for (qsizetype i = 0; i < found.size() && i < tierButtons_.size(); ++i) {
            tierDots_.insert(paths[i], found[i]);
            if (tierButtons_[i]) static_cast<TierButton*>(tierButtons_[i].data())->setHasContent(found[i]);
        }
    }
    Q_EMIT tierDotsRead(applied);
}

void DialogPaneView::openTierEditor(const SpellTier& tier, const QString& label) {
    // The title first, so the editor that the tier opens gets it.
    editingTierLabel_ = label;
    editingTier_ = tier;
    if (tierEditor_) {
        tierEditor_->close();
        tierEditor_->deleteLater();
    }
    if (!tierEditorFactory()) return;
    QWidget* editor = tierEditorFactory()(store_, tier, label, this);
    if (!editor) return;
    tierEditor_ = editor;
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QObject::destroyed, this, [this] { editingTier_.reset(); });
    editor->show();
}

void DialogPaneView::closeTierEditor() {
    if (tierEditor_) tierEditor_->close();
    editingTier_.reset();
}

void DialogPaneView::scrollToBottomSoon() {
    // Rows added now are laid out and shown over the next turns of the event loop; the
    // range changes they cause keep the bottom in view until then.
    scrollPending_ = true;
    QTimer::singleShot(0, this, [this] {
        transcript_->verticalScrollBar()->setValue(transcript_->verticalScrollBar()->maximum());
        QTimer::singleShot(0, this, [this] {
            transcript_->verticalScrollBar()->setValue(transcript_->verticalScrollBar()->maximum());
            scrollPending_ = false;
        });
    });
}

QString DialogPaneView::inputText() const { return input_->toPlainText(); }

void DialogPaneView::setInputText(const QString& text) { input_->setPrompt(text); }

void DialogPaneView::onInputChanged() {
    slashSelection_ = clampedSlashSelection(inputText(), slashSelection_);
    rebuildSlashList();
    syncSendButton();
}

void DialogPaneView::rebuildSlashList() {
    QLayout* rows = slashList_->layout();
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) discard(w);
        delete item;
    }
    const QString text = inputText();
    const QList<SlashCommand> matches = showsSlashAutocomplete(text) ? matchingSlashCommands(text) : QList<SlashCommand>{};
    if (matches.isEmpty()) {
        slashList_->hide();
        return;
    }
    for (int i = 0; i < matches.size(); ++i) rows->addWidget(buildSlashRow(matches[i], i, i == slashSelection_));
    auto* hint = terminalText(QStringLiteral("↑/↓ select · tab to insert · esc to clear"),
                              withOpacity(term::dimText(), 0.4), TextStyle::caption2, slashList_, false);
    hint->setContentsMargins(px(14), px(4), px(14), px(4));
    rows->addWidget(hint);
    showAdded(rows);
    slashList_->show();
    fitSlashList();
}

// One command of the slash list: provider dot (or an info symbol), "/name", the
// description; the selected one on its provider's tint. A click inserts it.
QPushButton* DialogPaneView::buildSlashRow(const SlashCommand& cmd, int i, bool selected) {
    const QColor tint = cmd.provider.isEmpty() ? term::dimText() : providerTintColor(cmd.provider);
    auto* button = new QPushButton(slashList_);
    button->setObjectName(QStringLiteral("slashRow"));
    button->setProperty("command", cmd.name);
    button->setProperty("selected", selected);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    auto* r = new QHBoxLayout(button);
    r->setContentsMargins(px(14), px(4), px(14), px(4));
    r->setSpacing(px(8));
    if (cmd.provider.isEmpty())
        r->addWidget(symbolLabel(Symbol::infoCircle, TextStyle::caption2, withOpacity(term::dimText(), 0.6), button));
    else
        r->addWidget(new Dot(tint, 6, button));
    auto* name = terminalText(QStringLiteral("/") + cmd.name, selected ? tint : term::dimText(), TextStyle::body,
                              button, false);
    name->setWordWrap(false);
    r->addWidget(name);
    auto* description = new QLabel(cmd.description, button);
    description->setFont(styleFont(TextStyle::caption2));
    // Under the row's style sheet the labels' palettes are not used: colour them there.
    const auto textColour = [](QLabel* label, const QColor& c) {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb)));
    };
    textColour(name, selected ? tint : term::dimText());
    textColour(description, withOpacity(term::dimText(), 0.55));
    r->addWidget(description);
    r->addStretch(1);
    for (QWidget* child : button->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setMinimumHeight(r->sizeHint().height());
    if (selected) {
        button->setAutoFillBackground(true);
        QPalette p = button->palette();
        p.setColor(QPalette::Button, withOpacity(providerTintColor(cmd.provider), 0.10));
        p.setColor(QPalette::Window, withOpacity(providerTintColor(cmd.provider), 0.10));
        button->setPalette(p);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: %1; }")
                                  .arg(withOpacity(providerTintColor(cmd.provider), 0.10).name(QColor::HexArgb)));
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    }
    connect(button, &QPushButton::clicked, this, [this, i] {
        slashSelection_ = i;
        insertSelectedSlashCommand();
    });
    return button;
}

void DialogPaneView::fitSlashList() {
    // The list asks for its whole height (rows and the hint line); the transcript above
    // gives way first.
    slashList_->setMaximumHeight(slashList_->layout()->sizeHint().height());
}

bool DialogPaneView::handleKey(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const QString text = inputText();
    const bool listShown = showsSlashAutocomplete(text) && !matchingSlashCommands(text).isEmpty();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (mods & Qt::ShiftModifier) {
            input_->insertPlainText(QStringLiteral("\n"));
            return true;
        }
        if (input_->pasteRefusedJustNow() && !text.trimmed().isEmpty()) {
            // Typed right behind a paste the field refused, before its toast could be read:
            // the prompt was meant with the paste. It stays in the field.
            store_.setToastMessage(notSentPasteRefusedText());
            return true;
        }
        submit();
        return true;
    }
    if (key == Qt::Key_Up) {
        if (listShown) {
            slashSelection_ = std::max(slashSelection_ - 1, 0);
            rebuildSlashList();
            return true;
        }
        QString value = text;
        if (!walk_.up(store_.promptHistory(), value)) return false;
        if (value != text) setInputText(value);
        return true;
    }
    if (key == Qt::Key_Down) {
        if (listShown) {
            const int count = int(matchingSlashCommands(text).size());
            slashSelection_ = std::min(slashSelection_ + 1, count - 1);
            rebuildSlashList();
            return true;
        }
        QString value = text;
        if (!walk_.down(store_.promptHistory(), value)) return false;
        if (value != text) setInputText(value);
        return true;
    }
    if (key == Qt::Key_Tab && mods == Qt::NoModifier) {
        if (!listShown) return false;
        insertSelectedSlashCommand();
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (!showsSlashAutocomplete(text)) return false;
        setInputText(QString());
        slashSelection_ = 0;
        rebuildSlashList();
        return true;
    }
    return false;
}

void DialogPaneView::insertSelectedSlashCommand() {
    const QList<SlashCommand> matches = matchingSlashCommands(inputText());
    if (matches.isEmpty() || !showsSlashAutocomplete(inputText())) return;
    const SlashCommand cmd = matches.at(std::min<qsizetype>(slashSelection_, matches.size() - 1));
    if (cmd.name == QLatin1String("model")) {
        setInputText(QStringLiteral("/model"));
        slashSelection_ = 0;
        submit();
    } else {
        setInputText(QStringLiteral("/") + cmd.name + QLatin1Char(' '));
        slashSelection_ = 0;
    }
    rebuildSlashList();
}

QString DialogPaneView::notSentPasteDroppedText() {
    return QStringLiteral(
        "The prompt was not sent: the paste typed into it was dropped. It is still in the prompt field.");
}

QString DialogPaneView::notSentPasteRefusedText() {
    return QStringLiteral(
        "The prompt was not sent: the paste typed into it was refused, as another paste was still being "
        "read. It is still in the prompt field.");
}

QString DialogPaneView::notSentGoneText() {
    return QStringLiteral(
        "The prompt was not sent: the card or folder it was typed on is gone. It is still in the prompt "
        "field.");
}

QString DialogPaneView::sentElsewhereText(const QString& title) {
    return QStringLiteral("The prompt was sent to “%1”, the card it was typed on.").arg(title);
}

AgentRunner* DialogPaneView::runnerOfSubmit(QString* whyNot) const {
    const std::optional<PromptTextEdit::PlayedKey>& played = input_->playedKey();
    if (!played) return runner_;
    // A key held while a paste into the prompt was read: the prompt goes whole, to the
    // card it was typed on, or nowhere.
    if (played->pasteDropped) {
        *whyNot = notSentPasteDroppedText();
        return nullptr;
    }
    auto* owner = qobject_cast<AgentRunner*>(played->owner.data());
    if (owner && (owner == runner_ || isStillThere(*owner))) return owner;
    *whyNot = notSentGoneText();
    return nullptr;
}

bool DialogPaneView::isStillThere(const AgentRunner& runner) const {
    if (const std::optional<QString>& card = runner.currentCardID())
        return store_.listedCard(*card).has_value();
    const std::optional<QString>& folder = runner.contextFolderID();
    return !folder || std::any_of(store_.folders().cbegin(), store_.folders().cend(),
                                  [&](const FolderRecord& f) { return f.id == *folder; });
}

void DialogPaneView::submit() {
    const QString trimmed = inputText().trimmed();
    if (trimmed.isEmpty()) return;
    QString whyNot;
    AgentRunner* to = runnerOfSubmit(&whyNot);
    if (!whyNot.isEmpty()) {
        // The text stays in the field; the pane may be out of sight (its card deleted).
        store_.setToastMessage(whyNot);
        return;
    }
    store_.setPromptHistory(recordPrompt(store_.promptHistory(), trimmed));
    walk_ = HistoryWalk{};
    setInputText(QString());
    if (!to) return;
    to->send(trimmed);
    if (to != runner_ && to->currentCardID()) {
        if (const std::optional<CardSummary> card = store_.listedCard(*to->currentCardID()))
            store_.setToastMessage(sentElsewhereText(card->title));
    }
}

bool DialogPaneView::eventFilter(QObject* watched, QEvent* event) {
    // A click that no row takes gives the prompt field the focus.
    if ((watched == transcriptBody_ || watched == inputRow_) && event->type() == QEvent::MouseButtonPress) {
        input_->setFocus(Qt::MouseFocusReason);
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void DialogPaneView::paintEvent(QPaintEvent*) {
    // The ground inside the rounded border; the border itself is drawn by frame_, above
    // the children.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), pxF(6), pxF(6));
    p.fillPath(path, term::bg());
}

void DialogPaneView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frame_->setGeometry(rect());
    frame_->raise();
}

}  // namespace qn::ui
