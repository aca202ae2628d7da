#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui/HeldKeys.h"
#include "ui/LongWords.h"

namespace qn::ui {

// The prompt field: plain text growing from one to ten lines. Keys go to `keyHandler`
// first; a key it takes is consumed, any other goes on to the field. The field is shared
// by every card: a key belongs to what `keyOwner` names when it is typed (the pane: the
// runner of the card shown), and a key held for a paste is typed later with it
// (playedKey()). A paste refused in the field is noted: a Return right behind it was
// typed without it (pasteRefusedJustNow()).
//
// The field wraps its lines at word boundaries, or anywhere inside a word too long for a
// line; a text holding a word longer than longestWord is wrapped anywhere instead (see
// LongWords.h), from the moment it goes in (a paste, a drop, setPrompt) until the field's text
// is replaced whole (setPrompt: sent, or a prompt of the history); undo and redo keep the
// mode, so that a redo of such a paste is laid out as fast.
class PromptTextEdit : public QPlainTextEdit, public KeysHaveOwners {
    Q_OBJECT
public:
    explicit PromptTextEdit(QWidget* parent = nullptr);

    std::function<bool(QKeyEvent*)> keyHandler;
    std::function<QObject*()> keyOwnerNow;

    // A key held while a paste into the field was read, being typed now: what it belonged
    // to when it was typed (nothing: gone since), and whether that paste did not go in.
    struct PlayedKey {
        QPointer<QObject> owner;
        bool pasteDropped = false;
    };
    // The held key being typed, while keyHandler and the field handle it; none for a key
    // typed now.
    const std::optional<PlayedKey>& playedKey() const { return played_; }

    QObject* keyOwner() const override { return keyOwnerNow ? keyOwnerNow() : nullptr; }
    void playHeldKey(QEvent* key, QObject* owner, bool pasteDropped) override;
    void pasteAskedFor(bool refused) override;

    // Whether the last paste asked for in the field was refused so short a while ago
    // (Timings::refusedPasteMs) that a key typed now was typed before the user could know.
    bool pasteRefusedJustNow() const;

    // Replaces the field's text (its undo history starts anew), the caret at its end.
    void setPrompt(const QString& text);

    // The longest word the field wraps at word boundaries (see LongWords.h).
    static constexpr qsizetype longestWord = longwords::longestWord;
    // Whether the field wraps anywhere now (it holds, or held since its text was set, a
    // word longer than longestWord).
    bool wrapsAnywhere() const { return wordWrapMode() == QTextOption::WrapAnywhere; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr int maxLines = 10;

Q_SIGNALS:
    void focusChanged(bool focused);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Every paste and drop: wraps anywhere first when the text, with the characters around
    // where it goes, holds a word longer than longestWord.
    void insertFromMimeData(const QMimeData* source) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int heightForLines(int lines) const;
    void fitHeight();

    std::optional<PlayedKey> played_;
    QElapsedTimer pasteRefused_;  // since the last paste asked for was refused; invalid: it was not
};

}  // namespace qn::ui
