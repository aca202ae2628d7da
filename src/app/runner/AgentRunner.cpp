#include "app/runner/AgentRunner.h"

#include <QDir>
#include <cstdio>

#include "app/runner/DefaultModel.h"
#include "app/runner/Graphemes.h"
#include "app/runner/SlashCommands.h"
#include "app/runner/ToolCallRecords.h"
#include "config/Config.h"
#include "core/Cancel.h"
#include "core/Background.h"
#include "core/Clock.h"
#include "mcp/ExternalMCPHost.h"
#include "spells/SpellLoader.h"
#include "store/AppDatabase.h"
#include "store/UntilUnlocked.h"

namespace qn {

namespace {

Spell builtInDefaultSpell() {
    Spell spell;
    spell.id = QStringLiteral("default");
    spell.name = QStringLiteral("Default");
    spell.model = Spell::defaultModel;
    return spell;
}

Spell readBaseSpell() {
    const QList<Spell> named = SpellLoader::loadAll(QDir(Config::configDir()).filePath(QStringLiteral("spells")));
    return named.isEmpty() ? builtInDefaultSpell() : named.first();
}

}  // namespace

AgentRunner::AgentRunner(std::shared_ptr<AppDatabase> db, SpellTierStore spellTierStore, QObject* parent)
    : AgentRunner(std::move(db), std::move(spellTierStore), Options(), parent) {}

AgentRunner::AgentRunner(std::shared_ptr<AppDatabase> db, SpellTierStore spellTierStore, Options options,
                         QObject* parent)
    : QObject(parent),
      db_(std::move(db)),
      spellTierStore_(std::move(spellTierStore)),
      options_(std::move(options)),
      log_(options_.agentLogPath ? AgentLog(*options_.agentLogPath) : AgentLog()),
      rootSpell_(readBaseSpell()) {
    setConversationRecords(std::make_shared<ConversationRecords>(db_));
}

AgentRunner::~AgentRunner() {
    // The run notices when it resumes that the runner is going and stops there, closing
    // its run row on its own.
    destroying_ = true;
    if (runningRun_) runningRun_->cancel.cancel();
    if (streamTask_) streamTask_->cancel.cancel();
}

// ---- setters that announce only real changes ----

void AgentRunner::setPendingMessages(const QStringList& pending) {
    if (pendingMessages_ == pending) return;
    pendingMessages_ = pending;
    Q_EMIT pendingMessagesChanged();
}

void AgentRunner::setIsStreaming(bool value) {
    if (isStreaming_ == value) return;
    isStreaming_ = value;
    Q_EMIT isStreamingChanged();
}

void AgentRunner::setErrorMessage(const std::optional<QString>& value) {
    if (errorMessage_ == value) return;
    errorMessage_ = value;
    Q_EMIT errorMessageChanged();
}

void AgentRunner::setStreamStartedAt(const std::optional<QDateTime>& value) {
    if (streamStartedAt_ == value) return;
    streamStartedAt_ = value;
    Q_EMIT streamStartedAtChanged();
}

void AgentRunner::setFirstTokenAt(const std::optional<QDateTime>& value) {
    if (firstTokenAt_ == value) return;
    firstTokenAt_ = value;
    Q_EMIT firstTokenAtChanged();
}

void AgentRunner::setStreamingModelLabel(const QString& value) {
    if (streamingModelLabel_ == value) return;
    streamingModelLabel_ = value;
    Q_EMIT streamingModelLabelChanged();
}

void AgentRunner::setCurrentCardID(const std::optional<QString>& value) {
    if (currentCardID_ == value) return;
    currentCardID_ = value;
    Q_EMIT currentCardIDChanged();
    Q_EMIT effectiveModelIDChanged();
}

void AgentRunner::setContextFolderID(const std::optional<QString>& folderID) {
    if (contextFolderID_ == folderID) return;
    contextFolderID_ = folderID;
    Q_EMIT contextFolderIDChanged();
    Q_EMIT effectiveModelIDChanged();
}

void AgentRunner::setCurrentThreadID(const std::optional<QString>& value) {
    if (currentThreadID_ == value) return;
    currentThreadID_ = value;
    Q_EMIT currentThreadIDChanged();
    Q_EMIT recordsNoticeChanged();
}

void AgentRunner::setAppStore(RunnerHost* host) {
    if (appStore_ == host) return;
    QObject::disconnect(modelRevisionConnection_);
    appStore_ = host;
    if (host) {
        modelRevisionConnection_ =
            connect(host, &RunnerHost::modelRevisionChanged, this, &AgentRunner::effectiveModelIDChanged);
        // When the store goes, the model falls back to the credentials' default.
        connect(host, &QObject::destroyed, this, [this] {
            Q_EMIT effectiveModelIDChanged();
            refreshCredsWithoutHost();
        });
    }
    Q_EMIT appStoreChanged();
    Q_EMIT effectiveModelIDChanged();
    if (!host) refreshCredsWithoutHost();
}

QCoro::Task<void> AgentRunner::refreshCredsWithoutHost() {
    try {
        co_await loadCredsInBackground();
    } catch (const std::exception&) {
        // An unreadable keychain leaves the keys last known; a run reports the failure.
    }
}

void AgentRunner::setConversationRecords(std::shared_ptr<ConversationRecords> records) {
    if (!records || records_ == records) return;
    QObject::disconnect(recordsConnection_);
    records_ = std::move(records);
    recordsConnection_ =
        connect(records_.get(), &ConversationRecords::changed, this, &AgentRunner::recordsNoticeChanged);
    Q_EMIT recordsNoticeChanged();
}

std::optional<QString> AgentRunner::recordsNotice() const {
    if (!currentThreadID_ || !records_) return std::nullopt;
    QStringList parts;
    if (const qsizetype waiting = records_->pendingCount(*currentThreadID_); waiting > 0) {
        const QString why = records_->failure().value_or(QString());
        parts << QStringLiteral("Not stored yet: %1 of this conversation's records wait for the notebook (%2). They "
                                "are written as soon as it can be written; quitting waits for them, and asks before leaving "
                                "without them.")
                     .arg(waiting)
                     .arg(why.isEmpty() ? QStringLiteral("another program is writing it") : why);
    }
    const QStringList lost = records_->lost(*currentThreadID_);
    if (!lost.isEmpty()) {
        parts << QStringLiteral("Lost, the notebook refused them: ") + lost.join(QStringLiteral("; ")) +
                     QLatin1Char('.');
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char('\n'));
}

void AgentRunner::setExternalMCPHost(ExternalMCPHost* host) {
    if (externalMCPHost_ == host) return;
    externalMCPHost_ = host;
    Q_EMIT externalMCPHostChanged();
}

void AgentRunner::setMcpServer(std::optional<MCPServer> server) {
    mcpServer_ = std::move(server);
    Q_EMIT mcpServerChanged();
}

// ---- conversation ----

void AgentRunner::loadConversation(const QString& cardID) {
    if (currentCardID_ == cardID) return;
    setCurrentCardID(cardID);
    // A thread of another card must never receive this card's turns, also when this
    // card's thread cannot be read.
    setCurrentThreadID(std::nullopt);
    messages_.clear();
    Q_EMIT messagesChanged();
    agentHistory_.clear();
    Q_EMIT agentHistoryChanged();
    setErrorMessage(std::nullopt);
    lastTurnTime_ = QDateTime();

    try {
        bindThread(cardID);
    } catch (const std::exception& e) {
        // Standard output belongs to the headless modes' replies.
        const QByteArray line = "[AgentRunner] loadConversation error: " + QByteArray(e.what()) + "\n";
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
    }
}

void AgentRunner::bindThread(const QString& cardID) {
    if (!db_) throw Error(QStringLiteral("no database"));
    const ThreadRecord thread = db_->fetchOrCreateThread(cardID);
    QList<TurnRecord> turns = db_->fetchTurns(thread.id);
    // The records of this thread still on their way: a run's turns whose deletion waits
    // are gone already, the turns that wait come after the stored ones.
    const ConversationRecords::Waiting waiting = records_->waiting(thread.id);
    turns.removeIf([&](const TurnRecord& t) { return t.runID && waiting.deletedRuns.contains(*t.runID); });
    turns += waiting.turns;

    QList<AgentMessage> history;
    QList<DialogMessage> lines;
    QDateTime latest;
    using Role = AgentMessage::Role;
    for (const TurnRecord& turn : turns) {
        if (!latest.isValid() || turn.createdAt > latest) latest = turn.createdAt;
        if (turn.role == QLatin1String("user")) {
            history << AgentMessage{.role = Role::user, .content = turn.body};
            lines << DialogMessage(turn.id, DialogMessage::Role::user, turn.body);
        } else if (turn.role == QLatin1String("assistant")) {
            std::optional<QList<ToolCallRequest>> calls = ToolCallRecords::decodeToolCalls(turn.toolCallsJSON);
            if (calls && calls->isEmpty()) calls.reset();
            history << AgentMessage(Role::assistant, turn.body, std::nullopt, calls);
            DialogMessage line(turn.id, DialogMessage::Role::assistant, turn.body);
            line.modelID = turn.modelID;
            line.toolCalls = calls;
            lines << line;
        } else if (turn.role == QLatin1String("tool")) {
            history << AgentMessage(Role::tool, turn.body, turn.toolCallID, std::nullopt);
        } else {
            // "action_result" and anything else reach the model as the user's words.
            history << AgentMessage{.role = Role::user, .content = turn.body};
        }
    }
    setCurrentThreadID(thread.id);
    agentHistory_ = history;
    Q_EMIT agentHistoryChanged();
    messages_ = lines;
    Q_EMIT messagesChanged();
    lastTurnTime_ = latest;
}

QCoro::Task<bool> AgentRunner::rebindThread() {
    QPointer<AgentRunner> self(this);
    const QString cardID = currentCardID_.value_or(QString());
    auto failure = std::make_shared<std::optional<QString>>();
    // The lists are rebuilt only once the reads succeeded; a try that failed wrote
    // nothing (the thread is made in the same transaction that looks for it).
    auto reading = untilUnlocked([self, cardID, failure] {
        if (!self || self->destroying_ || self->currentCardID_ != cardID) return;
        self->bindThread(cardID);
    });
    try {
        co_await std::move(reading);
    } catch (...) {
        *failure = errorText(std::current_exception(), QStringLiteral("unknown error"));
    }
    if (!self || self->destroying_) co_return false;
    if (*failure) {
        setErrorMessage(QStringLiteral("Could not open this card's conversation, so the prompt was not sent: ") +
                        **failure);
        co_return false;
    }
    co_return currentThreadID_.has_value();
}

void AgentRunner::clearConversation() {
    setCurrentCardID(std::nullopt);
    setCurrentThreadID(std::nullopt);
    if (!messages_.isEmpty()) {
        messages_.clear();
        Q_EMIT messagesChanged();
    }
    if (!agentHistory_.isEmpty()) {
        agentHistory_.clear();
        Q_EMIT agentHistoryChanged();
    }
    setErrorMessage(std::nullopt);
    lastTurnTime_ = QDateTime();
}

// ---- prompts ----

void AgentRunner::send(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    // A run that is streaming, or a cancelled one that is still ending, goes first: the
    // prompt waits and is sent by that run's closing steps.
    if (isStreaming_ || runningRun_) {
        setPendingMessages(pendingMessages_ + QStringList{trimmed});
        return;
    }
    const SlashParseResult parsed = parseSlashCommand(trimmed, [this] { return effectiveModelID(); });
    if (parsed.kind == SlashParseResult::Kind::utility) {
        setErrorMessage(parsed.text);
        return;
    }
    startRun(parsed.text, parsed.override);
}

void AgentRunner::drainPendingIfAny() {
    if (pendingMessages_.isEmpty()) return;
    QStringList rest = pendingMessages_;
    const QString next = rest.takeFirst();
    setPendingMessages(rest);
    send(next);
}

void AgentRunner::cancel() {
    // The queue is emptied before the run is told to stop: a run that ends at once must
    // not send a queued prompt on its way out.
    const std::shared_ptr<RunState> task = std::move(streamTask_);
    streamTask_.reset();
    setIsStreaming(false);
    setPendingMessages({});
    if (task) task->cancel.cancel();
}

void AgentRunner::stop(const QString& why) {
    for (const std::shared_ptr<RunState>& state : {streamTask_, runningRun_}) {
        if (state && !state->stopReason) state->stopReason = why;
    }
    cancel();
}

ModelID AgentRunner::effectiveModelID() const {
    if (appStore_) return appStore_->resolveModel(currentCardID_, contextFolderID_);
    return pickDefaultModelID(knownCreds_.value_or(Creds::empty()));
}

QCoro::Task<Creds> AgentRunner::loadCredsInBackground() {
    QPointer<AgentRunner> self(this);
    // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto load = [loader = options_.loadCreds] {
        return loader ? loader() : Config::loadCreds(Config::configDir(), Config::defaultKeychainService);
    };
    auto loading = inBackground(std::move(load));
    const Creds creds = co_await std::move(loading);
    if (self && self->knownCreds_ != creds) {
        self->knownCreds_ = creds;
        if (!self->appStore_ && !self->destroying_) Q_EMIT self->effectiveModelIDChanged();
    }
    co_return creds;
}

RequestContext::Source AgentRunner::requestSource() const {
    RequestContext::Source source;
    source.rootSpell = rootSpell_;
    source.currentCardID = currentCardID_;
    source.contextFolderID = contextFolderID_;
    source.spellTierStore = spellTierStore_;
    source.db = db_;
    source.hasRegistry = mcpServer_.has_value();
    if (externalMCPHost_) {
        source.hasExternalHost = true;
        for (const MCPToolDefinition& tool : externalMCPHost_->tools()) source.externalToolNames << tool.name;
    }
    source.host = appStore_.data();
    return source;
}

int AgentRunner::replyIndex(const QString& id) const {
    for (int i = 0; i < messages_.size(); ++i) {
        if (messages_.at(i).id == id) return i;
    }
    return -1;
}

void AgentRunner::appendHistory(const AgentMessage& message) {
    agentHistory_.append(message);
    Q_EMIT agentHistoryChanged();
}

QDateTime AgentRunner::nextTurnTime() {
    // Turns are read back in time order; two turns of one millisecond could come back
    // swapped (a tool result before its call), so each gets a later time than the last.
    QDateTime now = Clock::now();
    if (lastTurnTime_.isValid() && now <= lastTurnTime_) now = lastTurnTime_.addMSecs(1);
    lastTurnTime_ = now;
    return now;
}

QString AgentRunner::capToolResult(const QString& content) {
    // Cheap first check: a text of at most the limit in UTF-16 units has at most as
    // many characters.
    if (content.size() <= kMaxToolResultCharacters) return content;
    const qsizetype count = graphemeCount(content);
    if (count <= kMaxToolResultCharacters) return content;
    return graphemePrefix(content, kMaxToolResultCharacters) + QStringLiteral("\n\n\u2026[truncated: original was ") +
           QString::number(count) + QStringLiteral(" characters]");
}

}  // namespace qn
