#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <optional>

#include "blocks/Block.h"
#include "blocks/LogDeduplicator.h"
#include "core/TestSeams.h"

class QLabel;
class QTimer;
class QToolButton;

namespace qn {
class AppStore;
}

namespace qn::ui {

// The plain-text editor of a draft log: 11-point monospaced, no rich text; its text is
// replaced only when it differs from the one given (typing never resets the cursor).
class LogTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogTextEditor(QWidget* parent = nullptr);
    // Sets the whole text when it differs from what the editor holds.
    void showText(const QString& text);
};

// A "draft_log" block in the card editor: header with the log's name, the live line
// count, the "Dedup" menu and "Lock"; the editor; a footer inviting a file drop. It
// saves its block through the store's CardSaveQueue (off the main thread, one transaction
// each): 500 ms after the last change, at once after a drop, before a lock, and when the
// view goes with a save pending. A save that cannot be written stays pending, is retried
// by the queue and is named under the header until it lands.
class DraftLogBlockView : public QWidget {
    Q_OBJECT
public:
    DraftLogBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    ~DraftLogBlockView() override;

    // The quiet time before a save, in milliseconds (tests change it).
    static QN_SEAM(int) saveDelayMs();

    // A changed block: its metadata and artifact are used by later saves; the text being
    // edited stays.
    void setBlock(const Block& block);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    // A change not written yet (waiting for the quiet time, being written or failed).
    bool savePending() const;
    // Why the last write failed, while the text is unwritten.
    std::optional<QString> saveFailure() const;

    void applyDedup(LogDeduplicator::Mode mode);
    // Locks the stored block after the pending save is written (the store keeps the lock
    // in the card's writes, also when this view goes first).
    void lock();
    // Hands the text to the save queue now.
    void commitSave();
    // Appends a file's content (read off the main thread) and saves at once.
    void appendFile(const QString& path);

    LogTextEditor* editor() const { return editor_; }

Q_SIGNALS:
    // The newest save was written (true), or ended without a write because the block is
    // gone or no longer a draft (false). A failed write emits nothing: it stays pending.
    void saved(bool written);
    // A dropped file was handled.
    void fileHandled();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QToolButton* buildDedupButton(QWidget* header);
    QToolButton* buildLockButton(QWidget* header);
    QLabel* buildSaveNote();
    LogTextEditor* buildEditor();
    QWidget* buildFooter();
    void scheduleSave();
    QString saveKey() const;
    void saveSettled(quint64 serial, bool written);
    void showSaveState();

    AppStore& store_;
    QString cardID_;
    Block block_;
    QString text_;
    QLabel* lines_;
    QLabel* saveNote_;
    LogTextEditor* editor_;
    QTimer* saveTimer_;
    quint64 lastSubmitted_ = 0;
};

}  // namespace qn::ui
