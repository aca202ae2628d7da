#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "agent/turns/AgentMessage.h"
#include "agent/turns/InferenceBackend.h"
#include "app/runner/AgentLog.h"
#include "app/runner/ConversationRecords.h"
#include "app/runner/DialogMessage.h"
#include "app/runner/RequestContext.h"
#include "app/runner/RunnerHost.h"
#include "config/Creds.h"
#include "core/Cancel.h"
#include "mcp/ExternalMCPHost.h"
#include "mcp/MCPServer.h"
#include "spells/ModelID.h"
#include "spells/Spell.h"
#include "spells/SpellTierStore.h"

namespace qn {

class AppDatabase;

// One conversation with the language model: the conversation of one card (kept in the
// card's thread in the database) or the unsaved conversation of one folder.
//
// Holds the lines the dialog pane shows, the history handed to the model, the queue of
// prompts typed while a reply streams, the streaming flags and the one-line error, each
// announced by its change signal (a setter that stores an equal value announces
// nothing). send() answers the slash commands that need no model and otherwise starts
// one run of the agent loop: streamed model rounds, tool calls to the runner's in-app
// registry or the external host, results fed back, until the model answers without
// calls, 25 rounds have run, the stream fails or the run is cancelled. Lines of the
// agent log start "[Agent] ".
//
// Lives on the main thread; a run is a coroutine on it that suspends only at the stream
// call, at tool calls and in the streaming callbacks. Runs of one runner never overlap:
// a prompt sent while a run is streaming, or while a cancelled run is still ending,
// waits in the queue. Destroying the runner cancels its run.
class AgentRunner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QStringList pendingMessages READ pendingMessages WRITE setPendingMessages NOTIFY pendingMessagesChanged)
    Q_PROPERTY(QString streamingModelLabel READ streamingModelLabel NOTIFY streamingModelLabelChanged)

public:
    struct Options {
        // The agent log; default: "<data dir>/logs/agent.log", fixed for the process on
        // first use.
        std::optional<QString> agentLogPath;
        // Loads the credentials for a run, on a worker thread (the keychain may take
        // its whole time-out); default: Config::loadCreds of the configuration
        // directory and the default keychain service. May throw (QNKeychain::Error);
        // the message then becomes the run's error.
        std::function<Creds()> loadCreds;
        // Makes the backend of a run; default: BackendFactory::backend. Throws an error
        // whose message is shown when there is no backend for the model.
        std::function<std::shared_ptr<InferenceBackend>(const ModelID&, const Creds&)> makeBackend;
    };

    AgentRunner(std::shared_ptr<AppDatabase> db, SpellTierStore spellTierStore, QObject* parent = nullptr);
    AgentRunner(std::shared_ptr<AppDatabase> db, SpellTierStore spellTierStore, Options options,
                QObject* parent = nullptr);
    ~AgentRunner() override;

    // ---- observable state ----
    const QList<DialogMessage>& messages() const { return messages_; }
    bool isStreaming() const { return isStreaming_; }
    const QStringList& pendingMessages() const { return pendingMessages_; }
    // The pane's "Clear queue" empties the queue through this.
    void setPendingMessages(const QStringList& pending);
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QDateTime>& streamStartedAt() const { return streamStartedAt_; }
    const std::optional<QDateTime>& firstTokenAt() const { return firstTokenAt_; }
    const QString& streamingModelLabel() const { return streamingModelLabel_; }
    const std::optional<QString>& currentCardID() const { return currentCardID_; }
    const std::optional<QString>& contextFolderID() const { return contextFolderID_; }
    void setContextFolderID(const std::optional<QString>& folderID);

    // ---- fixed at creation ----
    const SpellTierStore& spellTierStore() const { return spellTierStore_; }
    // The first named spell of "<config dir>/spells" by name, else the built-in
    // "Default" spell; read once, when the runner is made.
    const Spell& rootSpell() const { return rootSpell_; }

    // ---- set by the central state right after creation ----
    RunnerHost* appStore() const { return appStore_.data(); }
    void setAppStore(RunnerHost* host);
    ExternalMCPHost* externalMCPHost() const { return externalMCPHost_.data(); }
    void setExternalMCPHost(ExternalMCPHost* host);
    const std::optional<MCPServer>& mcpServer() const { return mcpServer_; }
    void setMcpServer(std::optional<MCPServer> server);
    void setOnTurnBackendChanged(std::function<void(bool)> callback) { onTurnBackendChanged_ = std::move(callback); }

    // ---- the runner's own ----
    // The history handed to the model, oldest first (tool results included; a masked
    // copy of the user's text when masking is on).
    const QList<AgentMessage>& agentHistory() const { return agentHistory_; }
    const std::optional<QString>& currentThreadID() const { return currentThreadID_; }
    // True from the start of a run until its closing steps ran, even after cancel().
    bool hasActiveRun() const { return runningRun_ != nullptr; }
    // The agent log this runner writes to.
    const AgentLog& agentLog() const { return log_; }
    // Where the runner's turns and runs go on their way to the notebook: its own, unless
    // the central state gives it the one all its runners share.
    const std::shared_ptr<ConversationRecords>& conversationRecords() const { return records_; }
    void setConversationRecords(std::shared_ptr<ConversationRecords> records);
    // What the dialog pane says of this conversation's records: the ones still waiting
    // for the notebook and why, and the ones lost; nothing when all are stored.
    std::optional<QString> recordsNotice() const;

    // ---- operations ----
    // Binds the runner to a card and rebuilds both lists from the card's thread (with
    // its records still waiting to be written). Does nothing when the runner already
    // holds that card. When the thread cannot be read now (the notebook is busy on the
    // window's thread), the runner holds the card without a thread, says so on standard
    // error, and the next prompt reads it again, waiting for the notebook as the
    // records do; a prompt whose conversation still cannot be read is not sent.
    void loadConversation(const QString& cardID);
    // Forgets card, thread, both lists and the error.
    void clearConversation();
    // A prompt typed by the user: trimmed, ignored when empty, queued while a run is
    // going, answered at once for the slash commands that need no model, else sent in a
    // new run. Returns at once.
    void send(const QString& text);
    // Stops the running request and empties the queue.
    void cancel();
    // The same for a run that must not go on (the program is asked to end): the run stops
    // as cancel() stops it, and its record ends as a failed run's does, with `why` as its
    // error (runFailed says it too).
    void stop(const QString& why);
    // The model the conversation uses when no slash command overrides it. Reads no
    // credentials: without the central state it is the default for the keys the last
    // background load found (none before the first).
    ModelID effectiveModelID() const;
    // Loads the credentials in the background; when they changed and there is no central
    // state, effectiveModelIDChanged follows. Throws what the loader throws.
    QCoro::Task<Creds> loadCredsInBackground();

    // The most tool-call rounds one run makes.
    static constexpr int kMaxIterations = 25;
    // How often one run may make the very same tool call (name and arguments); the next
    // one is refused with a text telling the model to stop calling tools.
    static constexpr int kMaxIdenticalCalls = 2;
    // Tool results longer than this many characters are cut.
    static constexpr qsizetype kMaxToolResultCharacters = 50000;
    // The result text with at most kMaxToolResultCharacters characters, followed by a
    // note of the full length when it was cut.
    static QString capToolResult(const QString& content);

Q_SIGNALS:
    // The list changed (a message added, removed, replaced or finished). Streamed pieces
    // come as the two signals below instead.
    void messagesChanged();
    // `piece` was appended to the content (or the reasoning) of the message `messageID`
    // while its reply streams in; messages() already holds it.
    void replyTextAppended(const QString& messageID, const QString& piece);
    void replyReasoningAppended(const QString& messageID, const QString& piece);
    void isStreamingChanged();
    void pendingMessagesChanged();
    void errorMessageChanged();
    void streamStartedAtChanged();
    void firstTokenAtChanged();
    void streamingModelLabelChanged();
    void currentCardIDChanged();
    void contextFolderIDChanged();
    void currentThreadIDChanged();
    void agentHistoryChanged();
    void appStoreChanged();
    void externalMCPHostChanged();
    void mcpServerChanged();
    // effectiveModelID() may answer differently (card, folder, store or a model choice
    // changed).
    void effectiveModelIDChanged();
    // A run ended in a failure (no backend, a failed stream, too many tool rounds); the
    // text is the one the run stored as its error. Emitted just before runEnded().
    void runFailed(const QString& description);
    // A run's closing steps have run.
    void runEnded();
    void recordsNoticeChanged();

private:
    // One run started by send(): its cancellation.
    struct RunState {
        CancelToken cancel;
        // Why the run was stopped (stop()); nothing for the user's cancel.
        std::optional<QString> stopReason;
    };

    void setIsStreaming(bool value);
    void setErrorMessage(const std::optional<QString>& value);
    void setStreamStartedAt(const std::optional<QDateTime>& value);
    void setFirstTokenAt(const std::optional<QDateTime>& value);
    void setStreamingModelLabel(const QString& value);
    void setCurrentCardID(const std::optional<QString>& value);
    void setCurrentThreadID(const std::optional<QString>& value);

    RequestContext::Source requestSource() const;
    // Loads the keys in the background for the model badge of a runner without the
    // central state (announcing the badge at once and again when they changed).
    QCoro::Task<void> refreshCredsWithoutHost();
    void startRun(const QString& text, std::optional<ModelID> override);
    QCoro::Task<void> run(QString text, std::optional<ModelID> slashOverride, std::shared_ptr<RunState> state);
    // The steps of a run, in AgentRunLoop.cpp. Each coroutine step returns without
    // touching the runner when it finds the runner gone after a suspension.
    struct Run;
    void beginRun(Run& run, const QString& text);
    QCoro::Task<bool> resolveBackend(Run& run);
    void gatherOfferedTools(Run& run);
    void openRunRecord(Run& run);
    QCoro::Task<void> runRounds(Run& run);
    QCoro::Task<bool> runRound(Run& run);
    void stopAfterTooManyRounds(Run& run);
    void rollBackAfterStreamFailure(Run& run, const std::exception_ptr& failure);
    void keepPartialReply(Run& run, const AgentTurnResult& partial, const QString& description);
    void storeReply(Run& run, const AgentTurnResult& result);
    QCoro::Task<std::optional<QString>> runToolCall(Run& run, ToolCallRequest call);
    void closeRun(const std::shared_ptr<RunState>& state, const std::optional<QString>& failure = std::nullopt);
    void drainPendingIfAny();
    // Reads the card's thread and its turns and rebuilds both lists; throws what the
    // notebook throws.
    void bindThread(const QString& cardID);
    // bindThread for a card whose thread could not be read when it was loaded, waiting
    // for the notebook; false (the error shown) when it still cannot be read.
    QCoro::Task<bool> rebindThread();
    int replyIndex(const QString& id) const;
    void appendHistory(const AgentMessage& message);
    QDateTime nextTurnTime();

    std::shared_ptr<AppDatabase> db_;
    std::shared_ptr<ConversationRecords> records_;
    QMetaObject::Connection recordsConnection_;
    SpellTierStore spellTierStore_;
    Options options_;
    AgentLog log_;
    Spell rootSpell_;

    QList<DialogMessage> messages_;
    bool isStreaming_ = false;
    QStringList pendingMessages_;
    std::optional<QString> errorMessage_;
    std::optional<QDateTime> streamStartedAt_;
    std::optional<QDateTime> firstTokenAt_;
    QString streamingModelLabel_;

    std::optional<MCPServer> mcpServer_;
    QPointer<ExternalMCPHost> externalMCPHost_;
    std::function<void(bool)> onTurnBackendChanged_;
    std::shared_ptr<RunState> streamTask_;   // the latest run started by send()
    std::shared_ptr<RunState> runningRun_;   // the run whose closing steps have not run
    QList<AgentMessage> agentHistory_;
    std::optional<QString> currentThreadID_;
    std::optional<QString> currentCardID_;
    std::optional<QString> contextFolderID_;
    QPointer<RunnerHost> appStore_;
    QMetaObject::Connection modelRevisionConnection_;
    std::optional<Creds> knownCreds_;  // the last credentials loaded in the background
    QDateTime lastTurnTime_;  // turns of this conversation get strictly increasing times
    // Set first thing in the destructor: a run resumed by the cancellation there must not
    // touch the runner any more.
    bool destroying_ = false;
};

}  // namespace qn
