// The agent loop of AgentRunner: one request of the user, from the saved user turn to
// the last tool result.

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QSettings>
#include <QStringDecoder>
#include <QUuid>
#include <exception>

#include "agent/providers/BackendFactory.h"
#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "app/runner/AgentRunner.h"
#include "app/runner/Graphemes.h"
#include "app/runner/TextSanitizer.h"
#include "app/runner/ToolCallRecords.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "config/Providers.h"
#include "config/QNKeychain.h"
#include "core/Cancel.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/Secrets.h"
#include "core/SettingsKeys.h"
#include "mcp/ExternalMCPHost.h"
#include "store/AppDatabase.h"

namespace qn {

namespace {

using Role = AgentMessage::Role;

const QLatin1String kEndTurn("end_turn");

// The message of an error as the user reads it.
QString localizedDescription(const std::exception_ptr& error) {
    return errorText(error, QStringLiteral("Unknown error"));
}

// The error value itself, for the log: its kind and payload where it has them.
QString debugDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return QStringLiteral("CancelledError");
    } catch (const AgentError& e) {
        switch (e.kind()) {
        case AgentError::Kind::networkError:
            return QStringLiteral("networkError(\"") + e.detail() + QStringLiteral("\")");
        case AgentError::Kind::parseError:
            return QStringLiteral("parseError(\"") + e.detail() + QStringLiteral("\")");
        case AgentError::Kind::missingAPIKey:
            return QStringLiteral("missingAPIKey");
        }
        return e.message();
    } catch (const TransportError& e) {
        return QStringLiteral("TransportError(code: ") + QString::number(int(e.code())) + QStringLiteral(", \"") +
               e.message() + QStringLiteral("\")");
    } catch (...) {
        return errorText(std::current_exception(), QStringLiteral("unknown error"));
    }
}

// Every credential value that could leak into an error text.
QStringList secretsOf(const Creds& creds) {
    QStringList out;
    for (const std::optional<QString>& value :
         {creds.anthropicAPIKey, creds.deepgramAPIKey, creds.youtubeAPIKey, creds.grokAPIKey, creds.openaiAPIKey,
          creds.googleAPIKey, creds.openrouterAPIKey, creds.customAPIKey, creds.hfToken}) {
        if (!value) continue;
        const QString trimmed = value->trimmed();
        if (trimmed.size() >= 6) out << trimmed;
    }
    return out;
}

// A provider may echo part of a key ("sk-proj-abc****wxyz"): every run of 8 or more
// characters of a key goes too.
QString redacted(const QString& text, const QStringList& secrets) {
    return maskSecretRuns(text, secrets, QStringLiteral("[REDACTED]"));
}

// The call's arguments as UTF-8 text; empty when they are not valid UTF-8.
QString utf8OrEmpty(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

QJsonValue maskStrings(const QJsonValue& value) {
    if (value.isString()) return TextSanitizer::sanitize(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray()) out.append(maskStrings(v));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key(), maskStrings(it.value()));
        return out;
    }
    return value;
}

// Tool-call arguments with every string value masked; text that is not JSON masked as
// text.
QByteArray maskArguments(const QByteArray& inputJSON) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(inputJSON, &error);
    if (error.error != QJsonParseError::NoError) return TextSanitizer::sanitize(QString::fromUtf8(inputJSON)).toUtf8();
    if (doc.isObject()) return QJsonDocument(maskStrings(doc.object()).toObject()).toJson(QJsonDocument::Compact);
    if (doc.isArray()) return QJsonDocument(maskStrings(doc.array()).toArray()).toJson(QJsonDocument::Compact);
    return inputJSON;
}

// The copy of the history that leaves the machine when masking is on: every text the
// provider would read is masked, also texts stored before masking was switched on,
// rebuilt from the thread after a restart, or returned by tools.
QList<AgentMessage> maskedForSending(const QList<AgentMessage>& history) {
    QList<AgentMessage> out;
    out.reserve(history.size());
    for (const AgentMessage& m : history) {
        std::optional<QList<ToolCallRequest>> calls;
        if (m.toolCalls) {
            calls.emplace();
            for (const ToolCallRequest& call : *m.toolCalls) {
                calls->append(ToolCallRequest(call.id, call.name, maskArguments(call.inputJSON)));
            }
        }
        out << AgentMessage(m.role, TextSanitizer::sanitize(m.content), m.toolUseID, std::move(calls));
    }
    return out;
}

}  // namespace

void AgentRunner::startRun(const QString& text, std::optional<ModelID> override) {
    auto state = std::make_shared<RunState>();
    streamTask_ = state;
    runningRun_ = state;
    // The coroutine runs at once up to its first suspension (the stream call); its task
    // object may go, the coroutine then ends by itself.
    run(text, std::move(override), state);
}

void AgentRunner::closeRun(const std::shared_ptr<RunState>& state, const std::optional<QString>& failure) {
    setIsStreaming(false);
    setStreamStartedAt(std::nullopt);
    setFirstTokenAt(std::nullopt);
    if (runningRun_ == state) runningRun_.reset();
    if (streamTask_ == state) streamTask_.reset();
    if (failure) Q_EMIT runFailed(*failure);
    Q_EMIT runEnded();
    drainPendingIfAny();
}

// One run's working state, shared by its steps. The steps read the runner only through
// `self` after a suspension: the runner may have gone meanwhile.
struct AgentRunner::Run {
    QPointer<AgentRunner> self;
    std::shared_ptr<RunState> state;
    CancelToken cancel;
    std::shared_ptr<ConversationRecords> records;
    AgentLog agentLog;
    std::optional<QString> thread;
    std::optional<ModelID> slashOverride;
    bool masking = false;

    Spell requestSpell;
    ModelID model;
    QString modelText;
    QString replyID;

    std::shared_ptr<InferenceBackend> backend;
    QStringList secrets;

    std::optional<MCPServer> registry;
    QPointer<ExternalMCPHost> host;
    QSet<QString> registryNames;
    QList<AgentTool> tools;
    Spell hinted;

    QString runID;
    QHash<QString, int> callCounts;
    qsizetype baseCount = 0;
    QList<AgentMessage> working;
    qint64 inputTotal = 0;
    qint64 outputTotal = 0;
    OnDelta onDelta;
    OnReasoning onReasoning;
    // The failure the run ends with, if any; closing the run announces it.
    std::optional<QString> failure;

    bool runnerGone() const { return !self || self->destroying_; }
    bool stores() const { return thread && records; }
    void log(const QString& line) const { agentLog.write(line); }
    // Texts from outside (error descriptions) are masked before they reach the log too.
    QString outside(const QString& text) const { return masking ? TextSanitizer::sanitize(text) : text; }

    // A record of the thread: written in order with the thread's other records, kept
    // until the notebook takes it when another program holds it (ConversationRecords).
    // Nothing when the run stores nothing.
    std::optional<ConversationRecords::Added> keep(const QString& what,
                                                   std::function<void(AppDatabase&)> write,
                                                   std::optional<TurnRecord> turn = std::nullopt,
                                                   std::optional<QString> deletesRun = std::nullopt) const {
        if (!stores()) return std::nullopt;
        return records->add({.threadID = *thread,
                             .what = what,
                             .write = std::move(write),
                             .turn = std::move(turn),
                             .deletesRun = std::move(deletesRun)});
    }

    void storeTurn(const TurnRecord& turn) const {
        keep(QStringLiteral("the ") + turn.role + QStringLiteral(" turn ") + turn.id,
             [turn](AppDatabase& db) { db.insertTurn(turn); }, turn);
    }

    // Records how the run ended.
    void finish(const std::optional<QString>& error) {
        failure = error;
        keep(QStringLiteral("the end of run ") + runID,
             [runID = runID, in = inputTotal, out = outputTotal, error](AppDatabase& db) {
                 db.finishRun(runID, in, out, 0, 0, error);
             });
    }

    // Records the end of a cancelled run: a stopped one's as a failure that says why.
    void finishCancelled() { finish(state->stopReason); }

    void addMessage(const AgentMessage& message) {
        working.append(message);
        self->appendHistory(message);
    }
};

QCoro::Task<void> AgentRunner::run(QString text, std::optional<ModelID> slashOverride, std::shared_ptr<RunState> state) {
    Run r;
    r.self = this;
    r.state = state;
    r.cancel = state->cancel;
    r.records = records_;
    r.agentLog = log_;
    r.slashOverride = std::move(slashOverride);
    r.masking = QSettings().value(settingskeys::sanitizeBeforeSend, false).toBool();
    if (currentCardID_ && !currentThreadID_ && db_) {
        // The card's conversation could not be read when the card was opened: without
        // it the model would answer out of context and nothing would be stored.
        auto rebinding = rebindThread();
        const bool bound = co_await std::move(rebinding);
        if (r.runnerGone()) co_return;
        if (!bound) {
            closeRun(state, errorMessage_.value_or(QStringLiteral("no conversation")));
            co_return;
        }
    }
    r.thread = currentThreadID_;

    beginRun(r, text);
    auto resolving = resolveBackend(r);
    const bool resolved = co_await std::move(resolving);
    if (r.runnerGone()) co_return;  // the runner went while the keychain answered
    if (!resolved) {
        closeRun(state, r.failure);
        co_return;
    }
    gatherOfferedTools(r);
    openRunRecord(r);

    auto rounds = runRounds(r);
    co_await std::move(rounds);
    // The one exit for a runner that went during the run: the run's record is finished,
    // nothing of the runner is touched.
    if (r.runnerGone()) co_return;
    closeRun(state, r.failure);
}

// The user's turn: stored, added to the model's history and shown with an empty reply
// line that the stream fills.
void AgentRunner::beginRun(Run& r, const QString& text) {
    r.requestSpell = RequestContext::buildContextualSpell(requestSource());
    r.model = r.slashOverride ? *r.slashOverride : r.requestSpell.modelID();
    r.modelText = r.model.qualified();

    const QString userTurnID = ULID::generate();
    r.storeTurn({.id = userTurnID,
                 .threadID = r.thread.value_or(QString()),
                 .role = QStringLiteral("user"),
                 .body = text,
                 .createdAt = nextTurnTime()});

    appendHistory(AgentMessage{.role = Role::user, .content = r.masking ? TextSanitizer::sanitize(text) : text});
    messages_.append(DialogMessage(userTurnID, DialogMessage::Role::user, text));
    r.replyID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    messages_.append(DialogMessage(r.replyID, DialogMessage::Role::assistant, QString()));
    Q_EMIT messagesChanged();

    setIsStreaming(true);
    setStreamStartedAt(Clock::now());
    setFirstTokenAt(std::nullopt);
    setStreamingModelLabel(r.model.providerShortName());
}

// The backend the run streams from. False when there is none (the run's failure says
// why) or the run was cancelled while the keys loaded.
QCoro::Task<bool> AgentRunner::resolveBackend(Run& r) {
    // The credentials load off the main thread: the keychain may take its whole
    // time-out, and the window must keep answering meanwhile.
    std::exception_ptr failure;
    std::optional<Creds> creds;
    const quint64 read = appStore_ ? appStore_->startCredsRead() : 0;
    try {
        auto loading = loadCredsInBackground();
        creds = co_await std::move(loading);
    } catch (const QNKeychain::Error& e) {
        // The keys are read together and fail alike: the failure names the one this
        // run's model needs.
        const ProviderInfo* provider = Providers::find(r.model.provider);
        const QString account =
            provider && provider->key ? Config::keychainAccount(provider->key) : QString();
        failure = std::make_exception_ptr(account.isEmpty() ? e : e.ofItem(account));
    } catch (...) {
        failure = std::current_exception();
    }
    if (r.runnerGone()) co_return false;
    if (r.cancel.isCancelled()) {
        r.log(QStringLiteral("[Agent] cancelled"));
        r.failure = r.state->stopReason;
        co_return false;
    }
    // Keys the central state did not know yet may change the default model.
    if (creds && appStore_ && appStore_->noteLoadedCreds(*creds, read) && !r.slashOverride) {
        r.requestSpell = RequestContext::buildContextualSpell(requestSource());
        r.model = r.requestSpell.modelID();
        r.modelText = r.model.qualified();
        setStreamingModelLabel(r.model.providerShortName());
    }
    if (creds) {
        try {
            r.secrets = secretsOf(*creds);
            r.backend = options_.makeBackend ? options_.makeBackend(r.model, *creds)
                                             : BackendFactory::backend(r.model, *creds);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure || !r.backend) {
        const QString description = failure ? redacted(localizedDescription(failure), r.secrets)
                                            : QStringLiteral("No backend for ") + r.modelText;
        setErrorMessage(description);
        r.log(QStringLiteral("[Agent] \u274C backend resolution failed for ") + r.modelText + QStringLiteral(": ") +
              r.outside(description));
        r.failure = description;
        co_return false;
    }
    co_return true;
}

// The tools, once for the whole run: the in-app ones, then the external ones; a name is
// offered once (providers refuse a request that names a tool twice).
void AgentRunner::gatherOfferedTools(Run& r) {
    r.registry = mcpServer_;
    r.host = externalMCPHost_;
    QSet<QString> offered;
    auto offer = [&](const QString& name, const QString& description, const QByteArray& schema) {
        if (!r.requestSpell.toolAllowlist.isEmpty() && !r.requestSpell.toolAllowlist.contains(name)) return;
        if (offered.contains(name)) return;
        offered.insert(name);
        r.tools << AgentTool(name, description, schema);
    };
    if (r.registry) {
        for (const MCPServerTool& tool : r.registry->registeredTools()) {
            r.registryNames.insert(tool.name);
            offer(tool.name, tool.description, tool.inputSchemaJSON);
        }
    }
    if (r.host) {
        for (const MCPToolDefinition& tool : r.host->tools()) offer(tool.name, tool.description, tool.inputSchema);
    }

    r.hinted = RequestContext::applyLocationHint(requestSource(), r.requestSpell);
    // The backend reads the model from the spell, so a slash override must be in it.
    r.hinted.model = r.modelText;
    if (r.masking) r.hinted.systemPrompt = TextSanitizer::sanitize(r.hinted.systemPrompt);
}

// The run's record and the working copy of the history its rounds extend.
void AgentRunner::openRunRecord(Run& r) {
    r.runID = ULID::generate();
    if (r.stores()) {
        const QDateTime now = Clock::now();
        const RunRecord row{.id = r.runID,
                            .threadID = r.thread,
                            .status = QStringLiteral("running"),
                            .model = r.requestSpell.model,
                            .createdAt = now,
                            .updatedAt = now};
        r.keep(QStringLiteral("run ") + r.runID, [row](AppDatabase& db) { db.insertRun(row); });
    }
    r.baseCount = agentHistory_.size();
    r.working = agentHistory_;

    const QPointer<AgentRunner> self = r.self;
    const QString replyID = r.replyID;
    r.onDelta = [self, replyID](QString piece) -> QCoro::Task<void> {
        if (self && !self->destroying_) {
            if (!self->firstTokenAt_ && !piece.isEmpty()) self->setFirstTokenAt(Clock::now());
            const int at = self->replyIndex(replyID);
            if (at >= 0) {
                self->messages_[at].content += piece;
                Q_EMIT self->replyTextAppended(replyID, piece);
            }
        }
        co_return;
    };
    r.onReasoning = [self, replyID](QString piece) -> QCoro::Task<void> {
        if (self && !self->destroying_) {
            if (!self->firstTokenAt_ && !piece.isEmpty()) self->setFirstTokenAt(Clock::now());
            const int at = self->replyIndex(replyID);
            if (at >= 0) {
                DialogMessage& line = self->messages_[at];
                line.reasoning = line.reasoning.value_or(QString()) + piece;
                Q_EMIT self->replyReasoningAppended(replyID, piece);
            }
        }
        co_return;
    };

    r.log(QStringLiteral("[Agent] loop start \u2014 card=") + currentCardID_.value_or(QStringLiteral("none")) +
          QStringLiteral(" model=") + r.modelText + QStringLiteral(" tools=") + QString::number(r.tools.size()));
}

// Model rounds until one ends without tool calls, the round limit, a failure or a cancel.
QCoro::Task<void> AgentRunner::runRounds(Run& r) {
    for (int iteration = 1;; ++iteration) {
        if (r.cancel.isCancelled()) {
            r.log(QStringLiteral("[Agent] cancelled"));
            r.finishCancelled();
            co_return;
        }
        r.log(QStringLiteral("[Agent] iteration ") + QString::number(iteration) + QStringLiteral(" \u2014 history=") +
              QString::number(r.working.size()) + QStringLiteral(" messages"));
        if (iteration > kMaxIterations) {
            stopAfterTooManyRounds(r);
            co_return;
        }
        auto round = runRound(r);
        if (!co_await std::move(round)) co_return;
    }
}

void AgentRunner::stopAfterTooManyRounds(Run& r) {
    const QString limit = QString::number(kMaxIterations);
    r.log(QStringLiteral("[Agent] \u26A0\uFE0F hit max iterations (") + limit + QStringLiteral("), stopping"));
    const int at = replyIndex(r.replyID);
    if (at >= 0 && messages_.at(at).content.isEmpty()) {
        messages_[at].content = QStringLiteral("_(stopped: too many tool calls)_");
        Q_EMIT messagesChanged();
    }
    r.finish(QStringLiteral("Agent stopped after ") + limit + QStringLiteral(" tool-call rounds."));
}

// One streamed model turn and the tool calls it asks for. True when another round
// follows; false when the run ended (its record is finished) or the runner went.
QCoro::Task<bool> AgentRunner::runRound(Run& r) {
    r.log(QStringLiteral("[Agent] streaming\u2026"));
    const AgentLog agentLog = r.agentLog;
    QList<AgentMessage> outgoing =
        RequestContext::buildHistory(r.working, [agentLog](const QString& line) { agentLog.write(line); });
    if (r.masking) outgoing = maskedForSending(outgoing);

    AgentTurnResult result;
    std::exception_ptr streamFailure;
    try {
        auto streaming = r.backend->stream(outgoing, r.hinted, r.tools, r.onDelta, r.onReasoning, r.cancel);
        result = co_await std::move(streaming);
    } catch (...) {
        streamFailure = std::current_exception();
    }
    if (r.runnerGone()) {
        r.log(QStringLiteral("[Agent] cancelled"));
        r.finish(std::nullopt);
        co_return false;
    }
    if (streamFailure && r.cancel.isCancelled()) {
        // Stopped by the user: what the completed rounds stored stays; the answer that
        // was streaming is not stored.
        r.log(QStringLiteral("[Agent] cancelled"));
        r.finishCancelled();
        co_return false;
    }
    if (streamFailure) {
        rollBackAfterStreamFailure(r, streamFailure);
        co_return false;
    }

    r.inputTotal += result.inputTokens;
    r.outputTotal += result.outputTokens;
    r.log(QStringLiteral("[Agent] turn done \u2014 stopReason=") + result.stopReason + QStringLiteral(" toolCalls=") +
          QString::number(result.toolCalls.size()) + QStringLiteral(" in=") + QString::number(result.inputTokens) +
          QStringLiteral(" out=") + QString::number(result.outputTokens) + QStringLiteral(" cache_write=") +
          QString::number(result.cacheCreationTokens) + QStringLiteral(" cache_read=") +
          QString::number(result.cacheReadTokens));

    const bool hasCalls = !result.toolCalls.isEmpty();
    if (!result.content.isEmpty() || hasCalls) storeReply(r, result);

    if (!hasCalls || result.stopReason == kEndTurn) {
        if (r.model.isLocalProvider() && !hasCalls && ToolCallRecords::detectNarratedToolCall(result.content)) {
            setErrorMessage(QStringLiteral("\u2139\uFE0F Local AI described a tool call (\"") +
                            graphemePrefix(result.content, 40) +
                            QStringLiteral("\u2026\") but didn't actually invoke it. Try rephrasing, or switch the "
                                           "model picker to Claude / GPT / Grok / Gemini Pro."));
            r.log(QStringLiteral("[Agent] \u26A0\uFE0F local model narrated tool call without emitting; surfaced warning"));
        }
        r.log(QStringLiteral("[Agent] loop exit \u2014 done"));
        r.finish(std::nullopt);
        co_return false;
    }

    for (const ToolCallRequest& call : result.toolCalls) {
        std::optional<QString> content;
        if (!r.cancel.isCancelled()) {
            auto calling = runToolCall(r, call);
            content = co_await std::move(calling);
        }
        if (!content) {
            // Cancelled before or during the call (which gets no result and no turn), or
            // the runner went while the tool ran.
            r.log(QStringLiteral("[Agent] cancelled mid-tools"));
            r.finishCancelled();
            co_return false;
        }
        r.addMessage(AgentMessage(Role::tool, *content, call.id, std::nullopt));
        r.storeTurn({.id = ULID::generate(),
                     .threadID = r.thread.value_or(QString()),
                     .role = QStringLiteral("tool"),
                     .body = *content,
                     .toolCallID = call.id,
                     .runID = r.runID,
                     .createdAt = nextTurnTime()});
    }
    co_return true;
}

// The text of an answer that failed part way (cut off, too large, silent), when the
// failure carries one: it was shown while it streamed.
static const AgentTurnResult* partialReplyOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AgentError& e) {
        const AgentTurnResult* partial = e.partialReply();
        return partial && !partial->content.isEmpty() ? partial : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// A failed stream: the error shows in the reply line, and the turns this run added are
// taken back from the model's history and the store, so the next prompt starts from
// the history before it. An answer that failed part way keeps what the user already
// read instead (keepPartialReply).
void AgentRunner::rollBackAfterStreamFailure(Run& r, const std::exception_ptr& failure) {
    const QString description = redacted(localizedDescription(failure), r.secrets);
    r.log(QStringLiteral("[Agent] \u274C stream error: ") + r.outside(redacted(debugDescription(failure), r.secrets)));
    if (const AgentTurnResult* partial = partialReplyOf(failure)) {
        keepPartialReply(r, *partial, description);
        return;
    }
    const int at = replyIndex(r.replyID);
    if (at >= 0) {
        messages_[at].content = QStringLiteral("Error: ") + description;
        Q_EMIT messagesChanged();
    }
    if (agentHistory_.size() > r.baseCount) {
        const qsizetype removed = agentHistory_.size() - r.baseCount;
        agentHistory_.remove(r.baseCount, removed);
        Q_EMIT agentHistoryChanged();
        r.log(QStringLiteral("[Agent] \u21A9\uFE0E rolled back ") + QString::number(removed) +
              QStringLiteral(" in-memory turns after stream error"));
    }
    const std::optional<ConversationRecords::Added> removal = r.keep(
        QStringLiteral("the removal of the turns of run ") + r.runID,
        [runID = r.runID](AppDatabase& db) { db.deleteTurnsByRun(runID); }, std::nullopt, r.runID);
    if (removal == ConversationRecords::Added::written) {
        r.log(QStringLiteral("[Agent] \u21A9\uFE0E deleted persisted turns for run ") + r.runID);
    } else if (removal == ConversationRecords::Added::waiting) {
        r.log(QStringLiteral("[Agent] \u21A9\uFE0E queued the deletion of persisted turns for run ") +
              r.runID + QStringLiteral(": it is written when the notebook takes it"));
    } else if (removal == ConversationRecords::Added::lost) {
        r.log(QStringLiteral("[Agent] \u21A9\uFE0E the persisted turns for run ") + r.runID +
              QStringLiteral(" could not be deleted"));
    }
    r.finish(description);
}

// An answer that stopped part way: its text stays in the reply line with the error under
// it, and it is the round's reply in the model's history and the store (without tool
// calls, which may have been cut too), so the thread keeps what the user read. The
// rounds before it stay as they were stored: each ended whole.
void AgentRunner::keepPartialReply(Run& r, const AgentTurnResult& partial, const QString& description) {
    AgentTurnResult kept = partial;
    kept.toolCalls.clear();
    r.inputTotal += partial.inputTokens;
    r.outputTotal += partial.outputTokens;
    storeReply(r, kept);
    const int at = replyIndex(r.replyID);
    if (at >= 0) {
        QString& content = messages_[at].content;
        if (!content.isEmpty()) content += QStringLiteral("\n\n");
        content += QStringLiteral("Error: ") + description;
        Q_EMIT messagesChanged();
    }
    r.log(QStringLiteral("[Agent] \u2702\uFE0E kept the partial reply of run ") + r.runID);
    r.finish(description);
}

// The model's answer of one round: into the history, the reply line and the store.
void AgentRunner::storeReply(Run& r, const AgentTurnResult& result) {
    const bool hasCalls = !result.toolCalls.isEmpty();
    r.addMessage(AgentMessage(Role::assistant, result.content, std::nullopt,
                              hasCalls ? std::optional(result.toolCalls) : std::nullopt));
    const int at = replyIndex(r.replyID);
    if (at >= 0) {
        DialogMessage& line = messages_[at];
        line.modelID = r.modelText;
        if (hasCalls) line.toolCalls = result.toolCalls;
        if (!result.reasoningText.isEmpty() && result.reasoningText != line.reasoning.value_or(QString())) {
            line.reasoning = result.reasoningText;
        }
        Q_EMIT messagesChanged();
    }
    r.storeTurn({.id = ULID::generate(),
                 .threadID = r.thread.value_or(QString()),
                 .role = QStringLiteral("assistant"),
                 .body = result.content,
                 .toolCallsJSON = hasCalls ? ToolCallRecords::encodeToolCalls(result.toolCalls) : std::nullopt,
                 .runID = r.runID,
                 .modelID = r.modelText,
                 .createdAt = nextTurnTime()});
}

// One tool call: the text of its result, or none when the run was cancelled during the
// call or the runner went meanwhile.
QCoro::Task<std::optional<QString>> AgentRunner::runToolCall(Run& r, ToolCallRequest call) {
    r.log(QStringLiteral("[Agent] \u2192 tool call: ") + call.name);
    const QString key = call.name + QLatin1Char(':') + utf8OrEmpty(call.inputJSON);
    const int count = ++r.callCounts[key];
    if (count > kMaxIdenticalCalls) {
        r.log(QStringLiteral("[Agent] \U0001F501 refused duplicate ") + call.name + QStringLiteral(" (count=") +
              QString::number(count) + QLatin1Char(')'));
        co_return QStringLiteral("REFUSED: this exact call to ") + call.name +
            QStringLiteral(" has already been issued ") + QString::number(count - 1) +
            QStringLiteral(" time(s) in this turn. The task is complete \u2014 stop calling tools and respond to the user.");
    }

    MCPToolResult toolResult;
    if (!r.requestSpell.toolAllowlist.isEmpty() && !r.requestSpell.toolAllowlist.contains(call.name)) {
        // A tool the spell does not allow was not offered and is not run.
        toolResult = MCPToolResult{QStringLiteral("tool not allowed: ") + call.name, true};
    } else if (r.registry && r.registryNames.contains(call.name)) {
        std::exception_ptr dispatchFailure;
        try {
            auto dispatching = r.registry->dispatch(call.name, call.inputJSON);
            toolResult = co_await std::move(dispatching);
        } catch (...) {
            dispatchFailure = std::current_exception();
        }
        if (r.runnerGone()) co_return std::nullopt;
        if (dispatchFailure) toolResult = MCPToolResult{QStringLiteral("dispatch failed"), true};
    } else if (r.host) {
        std::exception_ptr callFailure;
        try {
            auto calling = r.host->callTool(call.name, call.inputJSON, r.cancel);
            toolResult = co_await std::move(calling);
        } catch (...) {
            callFailure = std::current_exception();
        }
        if (r.runnerGone()) co_return std::nullopt;
        if (callFailure) {
            if (r.cancel.isCancelled()) co_return std::nullopt;  // the interrupted call gets no result
            toolResult = MCPToolResult{QStringLiteral("tool error: ") + localizedDescription(callFailure), true};
        }
    } else {
        r.log(QStringLiteral("[Agent] no server for tool ") + call.name);
        toolResult = MCPToolResult{QStringLiteral("no server for tool ") + call.name, true};
    }
    r.log(QStringLiteral("[Agent] \u2190 tool result (") +
          (toolResult.isError ? QStringLiteral("ERROR") : QStringLiteral("ok")) + QLatin1Char(')'));
    co_return capToolResult(toolResult.content);
}

}  // namespace qn
