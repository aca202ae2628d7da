#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/TestSeams.h"
#include "spells/SpellTier.h"
#include "ui/dialog/PromptInputRules.h"

class QFileSystemWatcher;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace qn {
class AgentRunner;
class AppStore;
}  // namespace qn

namespace qn::ui {

class PromptTextEdit;
class DialogMessageRow;
class ModelSelectorBadge;

// The terminal-style conversation under the card: breadcrumb of spell tiers, the
// transcript of the store's current runner, completion of slash commands, the prompt
// field with the shared history, the send/stop button and the queue banner. It follows
// the store when it switches runners.
class DialogPaneView : public QWidget {
    Q_OBJECT
public:
    explicit DialogPaneView(AppStore& store, QWidget* parent = nullptr);
    ~DialogPaneView() override;

    // The editor of a spell tier, opened from the breadcrumb. The default is empty
    // (nothing opens); the settings layer provides the real one.
    using TierEditorFactory = std::function<QWidget*(AppStore&, const SpellTier&, const QString& title, QWidget*)>;
    static TierEditorFactory& tierEditorFactory();

    AppStore& store() const { return store_; }
    AgentRunner* runner() const;
    QString inputText() const;
    void setInputText(const QString& text);
    int historyIndex() const { return walk_.index; }
    int slashSelection() const { return slashSelection_; }
    const std::optional<SpellTier>& editingTier() const { return editingTier_; }
    const QString& editingTierLabel() const { return editingTierLabel_; }
    // Closes the tier editor (what closing its window does).
    void closeTierEditor();
    // Transcript rows are built for the newest messages and, as the transcript is
    // scrolled up, for older ones a batch at a time. The index of the oldest message
    // that has a row, and the batch size (tests change it).
    qsizetype firstBuiltMessage() const { return firstBuilt_; }
    static QN_SEAM(int) rowBatch();
    // Whether a tier file at a path gives its breadcrumb button a dot. It runs on a
    // worker thread (default tierFileHasContent; tests change it).
    using TierFileCheck = std::function<bool(const QString& path)>;
    static QN_SEAM(TierFileCheck) tierFileCheck();
    // Reads of the breadcrumb's tier files not yet answered.
    int tierReadsPending() const { return tierReadsPending_; }

    // What the user is told when a Return typed while a paste into the prompt was read
    // sends nothing: the paste was dropped, or the card (or folder) it was typed on is
    // gone; when a Return typed right behind a paste the prompt refused sends nothing; and
    // when it sent the prompt to a card no longer shown.
    static QString notSentPasteDroppedText();
    static QString notSentPasteRefusedText();
    static QString notSentGoneText();
    static QString sentElsewhereText(const QString& title);

Q_SIGNALS:
    // A read of the tier files answered; `applied` is false when the breadcrumb was
    // rebuilt meanwhile and the answer was dropped.
    void tierDotsRead(bool applied);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindRunner();
    void syncMessages();
    DialogMessageRow* rowOf(const QString& messageID) const;
    void appendReplyText(const QString& messageID, const QString& piece);
    void appendReplyReasoning(const QString& messageID, const QString& piece);
    void syncStreamingRow();
    void syncError();
    void syncRecordsNotice();
    void syncQueue();
    void syncSendButton();
    QWidget* buildBreadcrumb();
    QWidget* buildTranscript();
    QWidget* buildWelcome();
    QWidget* buildErrorRow();
    void followTranscriptScrolling();
    QWidget* buildSlashList();
    QWidget* buildInputRow();
    QWidget* buildQueueBanner();
    void buildBorder();
    void connectSignals();
    void rebuildBreadcrumb();
    QCoro::Task<void> readTierDots(quint64 generation, QStringList paths);
    void rebuildSlashList();
    QPushButton* buildSlashRow(const SlashCommand& cmd, int i, bool selected);
    void watchTierFolder();
    void scrollToBottomSoon();
    void onInputChanged();
    bool handleKey(QKeyEvent* event);
    void submit();
    // The runner a submit sends to: the current one, or for a key held while a paste into
    // the prompt was read, the one of the card it was typed on; none, with `*whyNot`,
    // when the prompt must not go.
    AgentRunner* runnerOfSubmit(QString* whyNot) const;
    // Whether the card (or folder) of `runner` is still in the notebook's lists.
    bool isStillThere(const AgentRunner& runner) const;
    void insertSelectedSlashCommand();
    void openTierEditor(const SpellTier& tier, const QString& label);
    void buildEarlierRows();
    void fitSlashList();

    AppStore& store_;
    QPointer<AgentRunner> runner_;
    HistoryWalk walk_;
    int slashSelection_ = 0;
    bool inputFocused_ = false;
    std::optional<SpellTier> editingTier_;
    QString editingTierLabel_;
    QPointer<QWidget> tierEditor_;

    QScrollArea* crumbScroll_ = nullptr;
    QWidget* breadcrumb_ = nullptr;
    QHBoxLayout* breadcrumbRow_ = nullptr;
    QList<QPointer<QWidget>> tierButtons_;  // the breadcrumb's tier buttons, root first
    QHash<QString, bool> tierDots_;         // tier file path -> has a dot, as last read
    quint64 crumbGeneration_ = 0;           // rebuilds of the breadcrumb so far
    int tierReadsPending_ = 0;
    QScrollArea* transcript_ = nullptr;
    QWidget* transcriptBody_ = nullptr;
    QVBoxLayout* transcriptRows_ = nullptr;
    QWidget* welcome_ = nullptr;
    QList<DialogMessageRow*> lines_;  // rows of messages firstBuilt_ .. the newest
    qsizetype firstBuilt_ = 0;
    qsizetype shownCount_ = 0;     // messages the transcript showed at its last sync
    std::optional<int> keepFromBottom_;  // distance kept from the bottom while rows go in above
    QWidget* streamingRow_ = nullptr;  // the cursor line or the caption, when shown
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* errorMark_ = nullptr;
    QLabel* recordsNotice_ = nullptr;
    QWidget* slashList_ = nullptr;
    QWidget* inputRow_ = nullptr;
    QLabel* promptGlyph_ = nullptr;
    PromptTextEdit* input_ = nullptr;
    ModelSelectorBadge* badge_ = nullptr;
    QToolButton* sendButton_ = nullptr;
    QWidget* queueBanner_ = nullptr;
    QLabel* queueText_ = nullptr;
    QFileSystemWatcher* tierWatcher_ = nullptr;
    QVariantAnimation* focusRing_ = nullptr;
    QWidget* frame_ = nullptr;  // the border, above the children
    QVariantAnimation* sendLook_ = nullptr;
    QColor sendTint_;
    bool sendShowsStop_ = false;
    double focusAmount_ = 0.0;  // 0: border, 1: focus border
    bool scrollPending_ = false;
    bool lastStreaming_ = false;
};

}  // namespace qn::ui
