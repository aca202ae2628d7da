#include "ui/dialog/DialogMessageRow.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QMimeData>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "ui/Icons.h"
#include "ui/TerminalPalette.h"
#include "ui/Timings.h"
#include "ui/LongWords.h"
#include "ui/dialog/StreamingTextView.h"
#include "ui/dialog/TranscriptText.h"

namespace qn::ui {

namespace {

void setColour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

// The glyph column: 22 points wide, the glyph at its leading edge, 1 point down.
QWidget* glyphColumn(DialogMessage::Role role, QWidget* parent) {
    auto* glyph = terminalText(roleGlyph(role),
                               role == DialogMessage::Role::user ? term::green() : term::cyan(), TextStyle::body,
                               parent, false);
    glyph->setObjectName(QStringLiteral("glyph"));
    glyph->setFixedWidth(px(22));
    glyph->setWordWrap(false);
    glyph->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    glyph->setContentsMargins(0, px(1), 0, 0);
    return glyph;
}

// A label that measures its height for a width once per text, font and width. A
// wrapping, selectable label lays its whole text out twice for every such question,
// and the transcript's layout asks every row again on each pass (a streamed piece, a
// row added, a scroll bar shown).
class TerminalText : public QLabel {
public:
    TerminalText(const QString& text, QWidget* parent) : QLabel(text, parent) {}

    int heightForWidth(int width) const override {
        if (text() != measuredText_ || wordWrap() != measuredWrap_) {
            heights_.clear();
            measuredText_ = text();
            measuredWrap_ = wordWrap();
        }
        for (const auto& [w, h] : heights_)
            if (w == width) return h;
        const int h = QLabel::heightForWidth(width);
        if (heights_.size() >= 4) heights_.removeFirst();
        heights_.append({width, h});
        return h;
    }

    // What a wrapping label asks for, measured with the font alone: QLabel's own hints
    // lay a selectable label's document out several times over (a trial width, the
    // widest word, a single line). Its longest line, at most 80 columns, and the height
    // at that width; at least four columns and a line.
    QSize sizeHint() const override {
        if (!wordWrap()) return QLabel::sizeHint();
        const QFontMetrics fm(font());
        const QMargins m = contentsMargins();
        int widest = 0;
        for (const QStringView line : QStringView(text()).split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line.left(120).toString()));
        const int width = std::min(widest, fm.averageCharWidth() * 80) + m.left() + m.right() + 1;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override {
        if (!wordWrap()) return QLabel::minimumSizeHint();
        const QFontMetrics fm(font());
        const QMargins m = contentsMargins();
        return {fm.averageCharWidth() * 4 + m.left() + m.right(), fm.lineSpacing() + m.top() + m.bottom()};
    }

protected:
    void changeEvent(QEvent* event) override {
        switch (event->type()) {
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::ContentsRectChange:
                heights_.clear();
                break;
            default:
                break;
        }
        QLabel::changeEvent(event);
    }

private:
    mutable QString measuredText_;
    mutable bool measuredWrap_ = false;
    mutable QList<std::pair<int, int>> heights_;  // width -> height, newest last
};

// A long message's text: a selectable label lays its whole text out, several times over,
// to answer its height (a prompt of a megabyte on one line: seconds). This view is as high
// as kLongMessageLines lines and scrolls the text inside; its layout lays out the
// paragraphs shown. A line longer than kRunChars is shown as paragraphs of about that
// length (after a space near there, else anywhere), as the layout lays out a paragraph
// whole; those breaks are the view's alone: selecting and copying (the clipboard, the
// selection, a drag) take the message's own text. A text holding a word too long to wrap
// at word boundaries in one pass is wrapped anywhere (as the prompt field does).
class LongMessageText : public QPlainTextEdit {
public:
    static constexpr qsizetype kRunChars = 1024;

    LongMessageText(const QString& text, const QColor& colour, QWidget* parent)
        : QPlainTextEdit(parent), text_(text) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFont(monoFont(TextStyle::body));
        document()->setDocumentMargin(0);
        setWordWrapMode(longwords::wrapModeFor(text));
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        setColour(this, colour);
        setPlainText(shownText());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().lineSpacing() * DialogMessageRow::kLongMessageLines + contentsMargins().top() +
                       contentsMargins().bottom());
    }

    // The message's text (the view shows it with breaks of its own).
    const QString& text() const { return text_; }

protected:
    QMimeData* createMimeDataFromSelection() const override {
        const QTextCursor c = textCursor();
        auto* mime = new QMimeData;
        const qsizetype from = ownAt(c.selectionStart());
        mime->setText(text_.mid(from, ownAt(c.selectionEnd()) - from));
        return mime;
    }

private:
    // text_ with a line feed of the view's after every run of about kRunChars characters
    // without one; breaks_ holds where those line feeds are in it.
    QString shownText() {
        QString shown;
        shown.reserve(text_.size() + text_.size() / kRunChars + 1);
        qsizetype run = 0;
        for (const QChar c : text_) {
            shown += c;
            run = c == QLatin1Char('\n') ? 0 : run + 1;
            const bool atSpace = c == QLatin1Char(' ') || c == QLatin1Char('\t');
            if ((run >= kRunChars && atSpace) || run >= kRunChars + longwords::longestWord) {
                if (c.isHighSurrogate()) continue;
                breaks_.append(shown.size());
                shown += QLatin1Char('\n');
                run = 0;
            }
        }
        return shown;
    }
    // Where position `shown` of the view's text is in the message's text.
    qsizetype ownAt(int shown) const {
        const auto before = std::lower_bound(breaks_.cbegin(), breaks_.cend(), qsizetype(shown));
        return shown - (before - breaks_.cbegin());
    }

    QString text_;
    QList<qsizetype> breaks_;
};

}  // namespace

QLabel* terminalText(const QString& text, const QColor& colour, TextStyle style, QWidget* parent, bool selectable) {
    auto* label = new TerminalText(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(monoFont(style));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setColour(label, colour);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setCursor(Qt::IBeamCursor);
    }
    return label;
}

// --- BlinkingCursor

BlinkingCursor::BlinkingCursor(QWidget* parent) : QLabel(QStringLiteral("▌"), parent) {
    setObjectName(QStringLiteral("blinkingCursor"));
    setFont(monoFont(TextStyle::body));
    setColour(this, term::cyan());
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    fade_ = new QPropertyAnimation(effect, "opacity", this);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
}

void BlinkingCursor::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // Fades out and back in, each over the fade length, for as long as it is shown.
    fade_->stop();
    fade_->setDuration(2 * timings().cursorFadeMs);
    fade_->setKeyValueAt(0.0, 1.0);
    fade_->setKeyValueAt(0.5, 0.0);
    fade_->setKeyValueAt(1.0, 1.0);
    fade_->setLoopCount(-1);
    fade_->start();
}

void BlinkingCursor::hideEvent(QHideEvent* event) {
    fade_->stop();
    QLabel::hideEvent(event);
}

// --- ActionPill

ActionPill::ActionPill(const DSLAction& action, QWidget* parent) : QLabel(ActionPillText::label(action), parent) {
    setObjectName(QStringLiteral("actionPill"));
    setTextFormat(Qt::PlainText);
    setFont(monoFont(TextStyle::caption));
    setColour(this, term::cyan());
    setContentsMargins(px(8), px(3), px(8), px(3));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

ActionPill::ActionPill(const ToolCallRequest& call, QWidget* parent)
    : ActionPill(ActionPillText::actionForToolCall(call), parent) {}

void ActionPill::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withOpacity(term::cyan(), 0.35), 1.0));
    p.setBrush(withOpacity(term::cyan(), 0.10));
    p.drawRoundedRect(r, pxF(4), pxF(4));
    p.end();
    QLabel::paintEvent(event);
}

// --- ReasoningBlock

ReasoningBlock::ReasoningBlock(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("reasoningBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(8), px(4), px(8), px(4));
    column->setSpacing(px(2));
    auto* head = new QHBoxLayout;
    head->setSpacing(px(4));
    auto* brain = new QLabel(this);
    const QFont caption2 = styleFont(TextStyle::caption2);
    const int symbolPx = QFontMetrics(caption2).height();
    brain->setPixmap(pixmap(Symbol::brain, symbolPx, withOpacity(term::cyan(), 0.7)));
    head->addWidget(brain);
    auto* title = terminalText(QStringLiteral("Reasoning"), withOpacity(term::cyan(), 0.7), TextStyle::caption2, this,
                               false);
    title->setFont(monoFont(TextStyle::caption2, QFont::DemiBold));
    title->setWordWrap(false);
    head->addWidget(title);
    head->addStretch(1);
    column->addLayout(head);
    auto* body = terminalText(text, withOpacity(term::dimText(), 0.6), TextStyle::caption, this, true);
    body->setObjectName(QStringLiteral("reasoningText"));
    QFont italic = body->font();
    italic.setItalic(true);
    body->setFont(italic);
    body->setContentsMargins(px(4), 0, 0, 0);
    column->addWidget(body);
}

void ReasoningBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(term::cyan(), 0.15), 0.5));
    p.setBrush(withOpacity(term::cyan(), 0.04));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), pxF(4), pxF(4));
}

// --- StreamingCursor

StreamingCursor::StreamingCursor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("streamingCursor"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, px(2), 0, px(2));
    row->setSpacing(0);
    row->addWidget(glyphColumn(DialogMessage::Role::assistant, this), 0, Qt::AlignTop);
    row->addWidget(new BlinkingCursor(this), 0, Qt::AlignTop);
    row->addStretch(1);
}

// --- DialogMessageRow

DialogMessageRow::DialogMessageRow(const DialogMessage& message, bool isStreaming, QWidget* parent)
    : QWidget(parent), message_(message), isStreaming_(isStreaming) {
    setObjectName(QStringLiteral("dialogMessageRow"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, px(2), 0, px(2));
    column_->setSpacing(px(1));
    look_ = lookOf(message_, isStreaming_);
    rebuild();
}

DialogMessageRow::Look DialogMessageRow::lookOf(const DialogMessage& message, bool isStreaming) {
    if (message.content.isEmpty()) return Look::empty;
    if (message.role == DialogMessage::Role::assistant) return isStreaming ? Look::streaming : Look::reply;
    return Look::prompt;
}

void DialogMessageRow::setMessage(const DialogMessage& message, bool isStreaming) {
    const Look look = lookOf(message, isStreaming);
    if (look == look_ && message == message_ && isStreaming == isStreaming_) return;
    const bool onlyText = look == Look::streaming && look_ == Look::streaming && streamingText_ &&
                          message.modelID == message_.modelID;
    message_ = message;
    isStreaming_ = isStreaming;
    look_ = look;
    if (onlyText) {
        streamingText_->setText(message_.content);
        return;
    }
    rebuild();
}

void DialogMessageRow::appendText(const QString& piece) {
    if (piece.isEmpty()) return;
    message_.content += piece;
    const Look look = lookOf(message_, isStreaming_);
    if (look == Look::streaming && look_ == Look::streaming && streamingText_) {
        streamingText_->append(piece);
        return;
    }
    look_ = look;
    rebuild();
}

void DialogMessageRow::appendReasoning(const QString& piece) {
    if (piece.isEmpty()) return;
    message_.reasoning = message_.reasoning.value_or(QString()) + piece;
    // Only a finished reply shows its reasoning.
    if (look_ == Look::reply) rebuild();
}

void DialogMessageRow::rebuild() {
    clearColumn();
    column_->addWidget(buildMainRow());
    if (message_.role == DialogMessage::Role::assistant && !message_.content.isEmpty()) buildProviderTag();
}

void DialogMessageRow::clearColumn() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    streamingText_ = nullptr;
    tagLine_ = nullptr;
}

QWidget* DialogMessageRow::buildMainRow() {
    auto* main = new QWidget(this);
    auto* row = new QHBoxLayout(main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(glyphColumn(message_.role, main), 0, Qt::AlignTop);
    content_ = nullptr;

    switch (look_) {
        case Look::empty: break;
        case Look::streaming: content_ = buildStreamingText(main); break;
        case Look::reply: content_ = buildReplyBody(main); break;
        case Look::prompt: content_ = buildPromptText(main); break;
    }
    if (content_)
        row->addWidget(content_, 1);
    else
        row->addStretch(1);
    return main;
}

QWidget* DialogMessageRow::buildStreamingText(QWidget* parent) {
    // The text grows with every piece: only its last line is laid out again. The
    // cursor sits right after its last character.
    streamingText_ = new StreamingTextView(monoFont(TextStyle::body), term::dimText(), parent);
    streamingText_->setObjectName(QStringLiteral("streamingText"));
    streamingText_->setTrailer(new BlinkingCursor);
    streamingText_->setText(message_.content);
    return streamingText_;
}

QWidget* DialogMessageRow::buildReplyBody(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(px(4));
    if (message_.reasoning && !message_.reasoning->isEmpty())
        list->addWidget(new ReasoningBlock(*message_.reasoning, body));
    for (const MessageSegment& s : MessageSegmenter::segments(message_.content)) {
        if (s.isProse()) {
            auto* prose = terminalText(s.prose(), term::dimText(), TextStyle::body, body, true);
            prose->setObjectName(QStringLiteral("prose"));
            list->addWidget(prose);
        } else {
            list->addWidget(new ActionPill(s.action(), body), 0, Qt::AlignLeft);
        }
    }
    if (message_.toolCalls)
        for (const ToolCallRequest& call : *message_.toolCalls)
            list->addWidget(new ActionPill(call, body), 0, Qt::AlignLeft);
    return body;
}

QWidget* DialogMessageRow::buildPromptText(QWidget* parent) {
    if (message_.content.size() > kLongMessageChars) {
        auto* text = new LongMessageText(message_.content, withOpacity(term::green(), 0.9), parent);
        text->setObjectName(QStringLiteral("promptText"));
        return text;
    }
    auto* text = terminalText(message_.content, withOpacity(term::green(), 0.9), TextStyle::body, parent, true);
    text->setObjectName(QStringLiteral("promptText"));
    return text;
}

void DialogMessageRow::buildProviderTag() {
    const std::optional<ProviderTag> tag = providerTag(message_);
    if (!tag) return;
    tagLine_ = terminalText(QStringLiteral("— ") + tag->shortName, withOpacity(tag->tint, 0.85),
                            TextStyle::caption2, this, false);
    tagLine_->setObjectName(QStringLiteral("providerTag"));
    tagLine_->setContentsMargins(px(22), 0, 0, 0);
    column_->addWidget(tagLine_);
}

}  // namespace qn::ui
