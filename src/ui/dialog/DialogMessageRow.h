#pragma once

#include <QLabel>
#include <QWidget>

#include "agent/tags/DSLAction.h"
#include "agent/turns/ToolCallRequest.h"
#include "app/runner/DialogMessage.h"
#include "ui/Theme.h"

class QVBoxLayout;
class QHBoxLayout;
class QPropertyAnimation;

namespace qn::ui {

class StreamingTextView;

// The "▌" block after streaming text, fading out and in while it is shown.
class BlinkingCursor : public QLabel {
    Q_OBJECT
public:
    explicit BlinkingCursor(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPropertyAnimation* fade_ = nullptr;
};

// A small framed label for one inline action tag or tool call; not selectable.
class ActionPill : public QLabel {
    Q_OBJECT
public:
    explicit ActionPill(const DSLAction& action, QWidget* parent = nullptr);
    explicit ActionPill(const ToolCallRequest& call, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The model's reasoning, always shown whole.
class ReasoningBlock : public QWidget {
    Q_OBJECT
public:
    explicit ReasoningBlock(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The line shown before any reply text arrives: the assistant glyph and the cursor.
class StreamingCursor : public QWidget {
    Q_OBJECT
public:
    explicit StreamingCursor(QWidget* parent = nullptr);
};

// One message of the conversation: the glyph column of its role, then its content
// (raw text with the cursor while it streams; reasoning, prose, pills and the
// provider tag once finished; the user's text for a prompt).
class DialogMessageRow : public QWidget {
    Q_OBJECT
public:
    DialogMessageRow(const DialogMessage& message, bool isStreaming, QWidget* parent = nullptr);

    // Shows `message`; a streaming reply whose look stays the same only gets its text
    // replaced, so a streamed piece costs one label update.
    void setMessage(const DialogMessage& message, bool isStreaming);
    // A streamed piece of the message's text or reasoning: a streaming reply appends it
    // to its text view; a look that changes with it is built again.
    void appendText(const QString& piece);
    void appendReasoning(const QString& piece);
    const DialogMessage& message() const { return message_; }
    bool isStreaming() const { return isStreaming_; }

    // A prompt longer than this shows in a text view as high as kLongMessageLines lines,
    // scrolled inside and laid out as far as it shows (a label lays out its whole text);
    // shorter ones as a selectable label as high as their text.
    static constexpr qsizetype kLongMessageChars = 16 * 1024;
    static constexpr int kLongMessageLines = 16;

private:
    enum class Look { empty, streaming, reply, prompt };
    static Look lookOf(const DialogMessage& message, bool isStreaming);
    void rebuild();
    void clearColumn();
    QWidget* buildMainRow();
    QWidget* buildStreamingText(QWidget* parent);
    QWidget* buildReplyBody(QWidget* parent);
    QWidget* buildPromptText(QWidget* parent);
    void buildProviderTag();

    DialogMessage message_;
    bool isStreaming_ = false;
    Look look_ = Look::empty;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;        // the main row's content, rebuilt when the look changes
    StreamingTextView* streamingText_ = nullptr;  // the raw text while streaming
    QLabel* tagLine_ = nullptr;
};

// A text label for the terminal: monospaced, plain, wrapping, in `colour`.
QLabel* terminalText(const QString& text, const QColor& colour, TextStyle style, QWidget* parent, bool selectable);

}  // namespace qn::ui
