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

#include "agent/turns/AgentError.h"
#include "agent/providers/BackendFactory.h"
#include "agent/turns/Network.h"
#include "app/runner/AgentRunner.h"
#include "app/runner/Graphemes.h"
#include "app/runner/TextSanitizer.h"
#include "app/runner/ToolCallRecords.h"
#include "blocks/Ulid.h"
#include "core/Cancel.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/Secrets.h"
#include "mcp/ExternalMCPHost.h"
#include "store/AppDatabase.h"

namespace qn {

namespace {

using Role = AgentMessage::Role;

const QLatin1String kSanitizeDefaultsKey("sanitize_before_send");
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

void ignoringFailure(const std::function<void()>& write) {
    try {
        write();
    } catch (...) {
        // The loop goes on as if the write had succeeded.
    }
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

QCoro::Task<void> AgentRunner::run(QString text, std::optional<ModelID> slashOverride, std::shared_ptr<RunState> state) {
    QPointer<AgentRunner> self(this);
    const CancelToken cancel = state->cancel;
    const std::shared_ptr<AppDatabase> db = db_;
    const AgentLog agentLog = log_;
    auto log = [agentLog](const QString& line) { agentLog.write(line); };

    // ---- preparing ----
    const std::optional<QString> thread = currentThreadID_;
    Spell requestSpell = RequestContext::buildContextualSpell(requestSource());
    ModelID model = slashOverride ? *slashOverride : requestSpell.modelID();
    QString modelText = model.qualified();

    const QString userTurnID = ULID::generate();
    if (thread && db) {
        const TurnRecord turn{userTurnID, *thread, QStringLiteral("user"), text, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, nextTurnTime()};
        ignoringFailure([&] { db->insertTurn(turn); });
    }

    const bool masking = QSettings().value(kSanitizeDefaultsKey, false).toBool();
    // Texts from outside (error descriptions) are masked before they reach the log too.
    auto outside = [masking](const QString& outsideText) { return masking ? TextSanitizer::sanitize(outsideText) : outsideText; };

    appendHistory(AgentMessage(Role::user, masking ? TextSanitizer::sanitize(text) : text, std::nullopt, std::nullopt));
    messages_.append(DialogMessage(userTurnID, DialogMessage::Role::user, text));
    const QString replyID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    messages_.append(DialogMessage(replyID, DialogMessage::Role::assistant, QString()));
    Q_EMIT messagesChanged();

    setIsStreaming(true);
    setStreamStartedAt(Clock::now());
    setFirstTokenAt(std::nullopt);
    setStreamingModelLabel(model.providerShortName());

    std::shared_ptr<InferenceBackend> backend;
    QStringList secrets;
    {
        // The credentials load off the main thread: the keychain may take its whole
        // time-out, and the window must keep answering meanwhile.
        std::exception_ptr failure;
        std::optional<Creds> creds;
        try {
            creds = co_await loadCredsInBackground();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->destroying_) co_return;  // the runner went while the keychain answered
        if (cancel.isCancelled()) {
            log(QStringLiteral("[Agent] cancelled"));
            closeRun(state);
            co_return;
        }
        // Keys the central state did not know yet may change the default model.
        if (creds && appStore_ && appStore_->noteLoadedCreds(*creds) && !slashOverride) {
            requestSpell = RequestContext::buildContextualSpell(requestSource());
            model = requestSpell.modelID();
            modelText = model.qualified();
            setStreamingModelLabel(model.providerShortName());
        }
        if (creds) {
            try {
                secrets = secretsOf(*creds);
                backend = options_.makeBackend ? options_.makeBackend(model, *creds) : BackendFactory::backend(model, *creds);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure || !backend) {
            const QString description =
                failure ? redacted(localizedDescription(failure), secrets) : QStringLiteral("No backend for ") + modelText;
            setErrorMessage(description);
            log(QStringLiteral("[Agent] \u274C backend resolution failed for ") + modelText + QStringLiteral(": ") +
                outside(description));
            closeRun(state, description);
            co_return;
        }
    }

    // The tools, once for the whole run: the in-app ones, then the external ones; a name
    // is offered once (providers refuse a request that names a tool twice).
    const std::optional<MCPServer> registry = mcpServer_;
    const QPointer<ExternalMCPHost> host = externalMCPHost_;
    QSet<QString> registryNames;
    QList<AgentTool> tools;
    QSet<QString> offered;
    auto offer = [&](const QString& name, const QString& description, const QByteArray& schema) {
        if (!requestSpell.toolAllowlist.isEmpty() && !requestSpell.toolAllowlist.contains(name)) return;
        if (offered.contains(name)) return;
        offered.insert(name);
        tools << AgentTool(name, description, schema);
    };
    if (registry) {
        for (const MCPServerTool& tool : registry->registeredTools()) {
            registryNames.insert(tool.name);
            offer(tool.name, tool.description, tool.inputSchemaJSON);
        }
    }
    if (host) {
        for (const MCPToolDefinition& tool : host->tools()) offer(tool.name, tool.description, tool.inputSchema);
    }

    Spell hinted = RequestContext::applyLocationHint(requestSource(), requestSpell);
    // The backend reads the model from the spell, so a slash override must be in it.
    hinted.model = modelText;
    if (masking) hinted.systemPrompt = TextSanitizer::sanitize(hinted.systemPrompt);

    const QString runID = ULID::generate();
    if (thread && db) {
        RunRecord row;
        row.id = runID;
        row.threadID = *thread;
        row.status = QStringLiteral("running");
        row.model = requestSpell.model;
        row.createdAt = Clock::now();
        row.updatedAt = row.createdAt;
        ignoringFailure([&] { db->insertRun(row); });
    }

    QHash<QString, int> callCounts;
    const qsizetype baseCount = agentHistory_.size();
    QList<AgentMessage> working = agentHistory_;
    qint64 inputTotal = 0;
    qint64 outputTotal = 0;
    int iteration = 0;

    log(QStringLiteral("[Agent] loop start \u2014 card=") + currentCardID_.value_or(QStringLiteral("none")) +
        QStringLiteral(" model=") + modelText + QStringLiteral(" tools=") + QString::number(tools.size()));

    // The failure the run ends with, if any; closing the run announces it.
    std::optional<QString> failure;
    auto finish = [&](const std::optional<QString>& error) {
        failure = error;
        if (!thread || !db) return;
        ignoringFailure([&] { db->finishRun(runID, inputTotal, outputTotal, 0, 0, error); });
    };
    auto addMessage = [&](const AgentMessage& message) {
        working.append(message);
        appendHistory(message);
    };

    OnDelta onDelta = [self, replyID](QString piece) -> QCoro::Task<void> {
        if (self && !self->destroying_) {
            if (!self->firstTokenAt_ && !piece.isEmpty()) self->setFirstTokenAt(Clock::now());
            const int at = self->replyIndex(replyID);
            if (at >= 0) {
                self->messages_[at].content += piece;
                Q_EMIT self->messagesChanged();
            }
        }
        co_return;
    };
    OnReasoning onReasoning = [self, replyID](QString piece) -> QCoro::Task<void> {
        if (self && !self->destroying_) {
            if (!self->firstTokenAt_ && !piece.isEmpty()) self->setFirstTokenAt(Clock::now());
            const int at = self->replyIndex(replyID);
            if (at >= 0) {
                DialogMessage& line = self->messages_[at];
                line.reasoning = line.reasoning.value_or(QString()) + piece;
                Q_EMIT self->messagesChanged();
            }
        }
        co_return;
    };

    // ---- iterations ----
    while (true) {
        if (cancel.isCancelled()) {
            log(QStringLiteral("[Agent] cancelled"));
            finish(std::nullopt);
            break;
        }

        ++iteration;
        log(QStringLiteral("[Agent] iteration ") + QString::number(iteration) + QStringLiteral(" \u2014 history=") +
            QString::number(working.size()) + QStringLiteral(" messages"));
        if (iteration > kMaxIterations) {
            log(QStringLiteral("[Agent] \u26A0\uFE0F hit max iterations (") + QString::number(kMaxIterations) +
                QStringLiteral("), stopping"));
            const int at = replyIndex(replyID);
            if (at >= 0 && messages_.at(at).content.isEmpty()) {
                messages_[at].content = QStringLiteral("_(stopped: too many tool calls)_");
                Q_EMIT messagesChanged();
            }
            finish(QStringLiteral("Agent stopped after 25 tool-call rounds."));
            break;
        }

        log(QStringLiteral("[Agent] streaming\u2026"));
        QList<AgentMessage> outgoing = RequestContext::buildHistory(working, log);
        if (masking) outgoing = maskedForSending(outgoing);

        AgentTurnResult result;
        std::exception_ptr streamFailure;
        try {
            result = co_await backend->stream(outgoing, hinted, tools, onDelta, onReasoning, cancel);
        } catch (...) {
            streamFailure = std::current_exception();
        }
        if (!self || self->destroying_) {
            log(QStringLiteral("[Agent] cancelled"));
            finish(std::nullopt);
            co_return;
        }

        if (streamFailure && cancel.isCancelled()) {
            // Stopped by the user: what the completed rounds stored stays; the answer that
            // was streaming is not stored.
            log(QStringLiteral("[Agent] cancelled"));
            finish(std::nullopt);
            break;
        }
        if (streamFailure) {
            const QString description = redacted(localizedDescription(streamFailure), secrets);
            log(QStringLiteral("[Agent] \u274C stream error: ") + outside(redacted(debugDescription(streamFailure), secrets)));
            const int at = replyIndex(replyID);
            if (at >= 0) {
                messages_[at].content = QStringLiteral("Error: ") + description;
                Q_EMIT messagesChanged();
            }
            if (agentHistory_.size() > baseCount) {
                const qsizetype removed = agentHistory_.size() - baseCount;
                agentHistory_.remove(baseCount, removed);
                Q_EMIT agentHistoryChanged();
                log(QStringLiteral("[Agent] \u21A9\uFE0E rolled back ") + QString::number(removed) +
                    QStringLiteral(" in-memory turns after stream error"));
            }
            if (thread && db) {
                ignoringFailure([&] { db->deleteTurnsByRun(runID); });
                log(QStringLiteral("[Agent] \u21A9\uFE0E deleted persisted turns for run ") + runID);
            }
            finish(description);
            break;
        }

        inputTotal += result.inputTokens;
        outputTotal += result.outputTokens;
        log(QStringLiteral("[Agent] turn done \u2014 stopReason=") + result.stopReason + QStringLiteral(" toolCalls=") +
            QString::number(result.toolCalls.size()) + QStringLiteral(" in=") + QString::number(result.inputTokens) +
            QStringLiteral(" out=") + QString::number(result.outputTokens) + QStringLiteral(" cache_write=") +
            QString::number(result.cacheCreationTokens) + QStringLiteral(" cache_read=") +
            QString::number(result.cacheReadTokens));

        const bool hasCalls = !result.toolCalls.isEmpty();
        if (!result.content.isEmpty() || hasCalls) {
            addMessage(AgentMessage(Role::assistant, result.content, std::nullopt,
                                    hasCalls ? std::optional(result.toolCalls) : std::nullopt));
            const int at = replyIndex(replyID);
            if (at >= 0) {
                DialogMessage& line = messages_[at];
                line.modelID = modelText;
                if (hasCalls) line.toolCalls = result.toolCalls;
                if (!result.reasoningText.isEmpty() && result.reasoningText != line.reasoning.value_or(QString())) {
                    line.reasoning = result.reasoningText;
                }
                Q_EMIT messagesChanged();
            }
            if (thread && db) {
                const TurnRecord turn{ULID::generate(),
                                      *thread,
                                      QStringLiteral("assistant"),
                                      result.content,
                                      std::nullopt,
                                      hasCalls ? ToolCallRecords::encodeToolCalls(result.toolCalls) : std::nullopt,
                                      runID,
                                      modelText,
                                      nextTurnTime()};
                ignoringFailure([&] { db->insertTurn(turn); });
            }
        }

        if (!hasCalls || result.stopReason == kEndTurn) {
            if (model.isLocalProvider() && !hasCalls && ToolCallRecords::detectNarratedToolCall(result.content)) {
                setErrorMessage(QStringLiteral("\u2139\uFE0F Local AI described a tool call (\"") +
                                graphemePrefix(result.content, 40) +
                                QStringLiteral("\u2026\") but didn't actually invoke it. Try rephrasing, or switch the "
                                               "model picker to Claude / GPT / Grok / Gemini Pro."));
                log(QStringLiteral("[Agent] \u26A0\uFE0F local model narrated tool call without emitting; surfaced warning"));
            }
            log(QStringLiteral("[Agent] loop exit \u2014 done"));
            finish(std::nullopt);
            break;
        }

        bool cancelledMidTools = false;
        for (const ToolCallRequest& call : result.toolCalls) {
            if (cancel.isCancelled()) {
                cancelledMidTools = true;
                break;
            }
            log(QStringLiteral("[Agent] \u2192 tool call: ") + call.name);
            const QString key = call.name + QLatin1Char(':') + utf8OrEmpty(call.inputJSON);
            const int count = ++callCounts[key];

            QString content;
            if (count > 2) {
                log(QStringLiteral("[Agent] \U0001F501 refused duplicate ") + call.name + QStringLiteral(" (count=") +
                    QString::number(count) + QLatin1Char(')'));
                content = QStringLiteral("REFUSED: this exact call to ") + call.name +
                          QStringLiteral(" has already been issued ") + QString::number(count - 1) +
                          QStringLiteral(" time(s) in this turn. The task is complete \u2014 stop calling tools and "
                                         "respond to the user.");
            } else {
                MCPToolResult toolResult;
                if (!requestSpell.toolAllowlist.isEmpty() && !requestSpell.toolAllowlist.contains(call.name)) {
                    // A tool the spell does not allow was not offered and is not run.
                    toolResult = MCPToolResult{QStringLiteral("tool not allowed: ") + call.name, true};
                } else if (registry && registryNames.contains(call.name)) {
                    std::exception_ptr dispatchFailure;
                    try {
                        toolResult = co_await registry->dispatch(call.name, call.inputJSON);
                    } catch (...) {
                        dispatchFailure = std::current_exception();
                    }
                    if (!self || self->destroying_) {
                        log(QStringLiteral("[Agent] cancelled mid-tools"));
                        finish(std::nullopt);
                        co_return;
                    }
                    if (dispatchFailure) toolResult = MCPToolResult{QStringLiteral("dispatch failed"), true};
                } else if (host) {
                    std::exception_ptr callFailure;
                    try {
                        toolResult = co_await host->callTool(call.name, call.inputJSON, cancel);
                    } catch (...) {
                        callFailure = std::current_exception();
                    }
                    if (!self || self->destroying_) {
                        log(QStringLiteral("[Agent] cancelled mid-tools"));
                        finish(std::nullopt);
                        co_return;
                    }
                    if (callFailure) {
                        if (cancel.isCancelled()) {
                            // The interrupted call gets no result and no turn.
                            cancelledMidTools = true;
                            break;
                        }
                        toolResult = MCPToolResult{QStringLiteral("tool error: ") + localizedDescription(callFailure), true};
                    }
                } else {
                    log(QStringLiteral("[Agent] no server for tool ") + call.name);
                    toolResult = MCPToolResult{QStringLiteral("no server for tool ") + call.name, true};
                }
                content = capToolResult(toolResult.content);
                log(QStringLiteral("[Agent] \u2190 tool result (") +
                    (toolResult.isError ? QStringLiteral("ERROR") : QStringLiteral("ok")) + QLatin1Char(')'));
            }

            addMessage(AgentMessage(Role::tool, content, call.id, std::nullopt));
            if (thread && db) {
                const TurnRecord turn{ULID::generate(), *thread,      QStringLiteral("tool"), content,
                                      call.id,          std::nullopt, runID,                  std::nullopt,
                                      nextTurnTime()};
                ignoringFailure([&] { db->insertTurn(turn); });
            }
        }
        if (cancelledMidTools) {
            log(QStringLiteral("[Agent] cancelled mid-tools"));
            finish(std::nullopt);
            break;
        }
    }

    closeRun(state, failure);
}

}  // namespace qn
