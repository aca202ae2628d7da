#include "app/headless/HeadlessMCPServe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QCoro/QCoroTimer>
#include <cerrno>
#include <chrono>
#include <memory>
#include <unistd.h>

#include "app/headless/LineReader.h"
#include "config/PrivateDataDir.h"
#include "app/runner/Graphemes.h"
#include "app/store/AppStore.h"
#include "core/Error.h"

namespace qn {

namespace {

const QString kProtocolVersion = QStringLiteral("2024-11-05");
const QString kServerName = QStringLiteral("orvex-note");
const QString kServerVersion = QStringLiteral("0.7.0");

// Writes all of `bytes` to `fd`; false when the other end is gone or the write fails.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void writeReply(const QByteArray& json) {
    if (json.isEmpty()) return;
    if (!writeAll(STDOUT_FILENO, json) || !writeAll(STDOUT_FILENO, QByteArrayLiteral("\n"))) {
        HeadlessMCPServe::progress(QStringLiteral("could not write a reply to standard output"));
    }
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject envelope(const std::optional<QJsonValue>& id) {
    QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}};
    if (id) reply.insert(QStringLiteral("id"), *id);
    return reply;
}

QJsonObject callResult(const QString& text, bool isError) {
    return QJsonObject{
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
        {QStringLiteral("isError"), isError},
    };
}

// Prepares the private data folder named `folder`; false, after saying why, when it
// cannot be used.
bool prepareDataDir(const QString& folder) {
    try {
        ensureHeadlessDataDir(folder);
    } catch (const std::exception& e) {
        HeadlessMCPServe::progress(QStringLiteral("FATAL: ") + errorText(e));
        return false;
    }
    return true;
}

// Opens the notebook; null, after saying why, when it does not start.
std::unique_ptr<AppStore> openStore(AppStore::Options options = {}) {
    try {
        return std::make_unique<AppStore>(std::move(options));
    } catch (const AppStore::StartupError& e) {
        HeadlessMCPServe::progress(QStringLiteral("FATAL: ") + AppStore::StartupError::title() + QStringLiteral(": ") +
                                   QString(e.message()).replace(QStringLiteral("\n\n"), QStringLiteral(" — ")));
    } catch (const std::exception& e) {
        HeadlessMCPServe::progress(QStringLiteral("FATAL: could not start: ") + QString::fromLocal8Bit(e.what()));
    }
    return nullptr;
}

}  // namespace

void HeadlessMCPServe::progress(const QString& text) {
    writeAll(STDERR_FILENO, (QStringLiteral("[mcp-serve] ") + text + QLatin1Char('\n')).toUtf8());
}

QByteArray HeadlessMCPServe::resultReply(const std::optional<QJsonValue>& id, const QJsonObject& result) {
    QJsonObject reply = envelope(id);
    reply.insert(QStringLiteral("result"), result);
    return compact(reply);
}

QByteArray HeadlessMCPServe::errorReply(const std::optional<QJsonValue>& id, const QString& message) {
    QJsonObject reply = envelope(id);
    reply.insert(QStringLiteral("error"),
                 QJsonObject{{QStringLiteral("code"), -32601}, {QStringLiteral("message"), message}});
    return compact(reply);
}

void HeadlessMCPServe::respond(const std::optional<QJsonValue>& id, const QJsonObject& result) {
    writeReply(resultReply(id, result));
}

void HeadlessMCPServe::respondError(const std::optional<QJsonValue>& id, const QString& message) {
    writeReply(errorReply(id, message));
}

QJsonObject HeadlessMCPServe::toolList(const MCPServer& registry) {
    QJsonArray tools;
    for (const MCPServerTool& tool : registry.registeredTools()) {
        QJsonParseError error{};
        const QJsonDocument schema = QJsonDocument::fromJson(tool.inputSchemaJSON, &error);
        QJsonValue inputSchema;
        if (error.error == QJsonParseError::NoError && !schema.isNull()) {
            inputSchema = schema.isObject() ? QJsonValue(schema.object()) : QJsonValue(schema.array());
        } else {
            inputSchema = QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                      {QStringLiteral("properties"), QJsonObject()}};
        }
        tools.append(QJsonObject{{QStringLiteral("name"), tool.name},
                                 {QStringLiteral("description"), tool.description},
                                 {QStringLiteral("inputSchema"), inputSchema}});
    }
    return QJsonObject{{QStringLiteral("tools"), tools}};
}

QCoro::Task<std::optional<QByteArray>> HeadlessMCPServe::reply(const MCPServer& registry, QByteArray line) {
    if (line.isEmpty()) co_return std::nullopt;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) co_return std::nullopt;
    const QJsonObject request = doc.object();
    line = QByteArray();  // a large request is not kept twice while the tool runs

    std::optional<QJsonValue> id;
    if (request.contains(QStringLiteral("id"))) id = request.value(QStringLiteral("id"));
    const QJsonValue methodValue = request.value(QStringLiteral("method"));
    const QString method = methodValue.isString() ? methodValue.toString() : QString();

    if (method == QLatin1String("initialize")) {
        co_return resultReply(
            id, QJsonObject{
                    {QStringLiteral("protocolVersion"), kProtocolVersion},
                    {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("tools"), QJsonObject()}}},
                    {QStringLiteral("serverInfo"),
                     QJsonObject{{QStringLiteral("name"), kServerName}, {QStringLiteral("version"), kServerVersion}}},
                });
    }
    if (method == QLatin1String("notifications/initialized")) co_return std::nullopt;
    if (method == QLatin1String("tools/list")) co_return resultReply(id, toolList(registry));
    if (method == QLatin1String("tools/call")) {
        const QJsonValue paramsValue = request.value(QStringLiteral("params"));
        const QJsonObject params = paramsValue.isObject() ? paramsValue.toObject() : QJsonObject();
        const QJsonValue nameValue = params.value(QStringLiteral("name"));
        const QString name = nameValue.isString() ? nameValue.toString() : QString();
        const QJsonValue argsValue = params.value(QStringLiteral("arguments"));
        const QJsonObject args = argsValue.isObject() ? argsValue.toObject() : QJsonObject();
        QByteArray argsJSON = QJsonDocument(args).toJson(QJsonDocument::Compact);
        if (argsJSON.isEmpty()) argsJSON = QByteArrayLiteral("{}");
        QJsonObject result;
        try {
            const MCPToolResult outcome = co_await registry.dispatch(name, argsJSON);
            result = callResult(outcome.content, outcome.isError);
        } catch (const std::exception& e) {
            result = callResult(QStringLiteral("ERROR: ") + errorText(e), true);
        } catch (...) {
            result = callResult(QStringLiteral("ERROR: unknown failure"), true);
        }
        co_return resultReply(id, result);
    }
    if (id) co_return errorReply(id, QStringLiteral("unknown method"));
    co_return std::nullopt;
}

QCoro::Task<int> HeadlessMCPServe::run() {
    if (!prepareDataDir(QStringLiteral("orvex-note-smoke"))) co_return 1;
    const QByteArray dataDir = qgetenv("QN_DATA_DIR");
    progress(QStringLiteral("QN_DATA_DIR=") + (qEnvironmentVariableIsSet("QN_DATA_DIR") ? QString::fromLocal8Bit(dataDir)
                                                                                       : QStringLiteral("?")));

    // The credentials (for the root model's fix-up) are read after the first reply: the
    // keychain must not hold up a client's handshake.
    AppStore::Options storeOptions;
    storeOptions.loadCredsAtStart = false;
    const std::unique_ptr<AppStore> store = openStore(std::move(storeOptions));
    if (!store) co_return 1;

    AgentRunner* runner = store->agentRunner();
    if (!runner || !runner->mcpServer()) {
        progress(QStringLiteral("FATAL: no tool registry"));
        co_return 1;
    }
    // A copy: the registry is a value whose handlers are shared, so a runner that the
    // store replaces later cannot pull it away from a call in progress.
    const MCPServer registry = *runner->mcpServer();
    progress(QStringLiteral("booted — %1 tools registered").arg(registry.registeredTools().size()));

    LineReader::Options options;
    options.onOversized = [](qsizetype bytes) {
        progress(QStringLiteral("skipped a request line of %1 bytes (too long)").arg(bytes));
    };
    LineReader reader(STDIN_FILENO, options);
    bool credsSettling = false;
    for (;;) {
        std::optional<QByteArray> line = co_await reader.nextLine();
        if (!line) break;
        const std::optional<QByteArray> answer = co_await reply(registry, std::move(*line));
        if (answer) writeReply(*answer);
        if (!credsSettling) {
            credsSettling = true;
            store->settleCredentials();
        }
    }
    co_return 0;
}

// ---- the prompt runner ------------------------------------------------------------------

QCoro::Task<int> HeadlessMCPServe::runPrompt(QStringList texts, std::optional<QString> model,
                                             std::optional<QString> card) {
    if (!prepareDataDir(QStringLiteral("orvex-note-smoke-agent"))) co_return 1;
    const std::unique_ptr<AppStore> store = openStore();
    if (!store) co_return 1;
    const int status = co_await runPrompt(*store, std::move(texts), std::move(model), std::move(card),
                                          PromptTiming{}, [](const QByteArray& summary) {
                                              writeAll(STDOUT_FILENO, summary + '\n');
                                          });
    co_return status;
}

QCoro::Task<int> HeadlessMCPServe::runPrompt(AppStore& store, QStringList texts, std::optional<QString> model,
                                             std::optional<QString> card, PromptTiming timing,
                                             const std::function<void(const QByteArray&)>& writeSummary) {
    if (model && !model->isEmpty()) {
        try {
            store.spellTierStore().writeModel(SpellTier::root(), *model);
        } catch (const std::exception&) {
            // Not reported: the run goes on with whatever model resolves.
        }
    }

    QPointer<AgentRunner> runner = store.agentRunner();
    if (!runner || !runner->mcpServer()) {
        progress(QStringLiteral("FATAL: no tool registry"));
        co_return 1;
    }
    const MCPServer registry = *runner->mcpServer();

    QString cardID;
    if (card && !card->isEmpty()) {
        cardID = *card;
    } else {
        const QByteArray args = QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Smoke Agent")},
                                                          {QStringLiteral("text"), QString()}})
                                    .toJson(QJsonDocument::Compact);
        const MCPToolResult created = co_await registry.dispatch(QStringLiteral("card.create"), args);
        const QJsonDocument doc = QJsonDocument::fromJson(created.content.toUtf8());
        const QJsonValue id = doc.isObject() ? doc.object().value(QStringLiteral("id")) : QJsonValue();
        if (!id.isString() || id.toString().isEmpty()) {
            progress(QStringLiteral("FATAL: card.create failed"));
            co_return 1;
        }
        cardID = id.toString();
    }

    runner->loadConversation(cardID);
    progress(QStringLiteral("card %1 — model=%2 — %3 turn(s)")
                 .arg(cardID, runner->effectiveModelID().qualified())
                 .arg(texts.size()));

    QJsonArray turns;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (!runner) break;
        const QString& prompt = texts[i];
        // The turn starts without an error. The runner keeps its last error until
        // something replaces it; when it is idle, its conversation is all stored, so
        // binding it to the card afresh clears the error and changes nothing else. A
        // runner still busy with an earlier prompt keeps it, and only an error set
        // during this turn counts then.
        if (runner->errorMessage() && !runner->isStreaming() && !runner->hasActiveRun()) {
            runner->clearConversation();
            runner->loadConversation(cardID);
        }
        const bool startedClear = !runner->errorMessage().has_value();
        auto errorChanged = std::make_shared<bool>(false);
        const QMetaObject::Connection watch =
            QObject::connect(runner, &AgentRunner::errorMessageChanged, runner, [errorChanged] { *errorChanged = true; });
        runner->send(prompt);
        co_await QCoro::sleepFor(std::chrono::milliseconds(timing.settleMs));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing.deadlineMs);
        while (runner && runner->isStreaming() && std::chrono::steady_clock::now() < deadline) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(timing.pollMs));
        }
        if (!runner) break;
        QObject::disconnect(watch);

        QString reply;
        const QList<DialogMessage>& messages = runner->messages();
        for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
            if (it->role == DialogMessage::Role::assistant) {
                reply = it->content;
                break;
            }
        }
        const QString error =
            startedClear || *errorChanged ? runner->errorMessage().value_or(QString()) : QString();
        progress(QStringLiteral("turn %1: ").arg(i + 1) +
                 (error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ERROR: ") + graphemePrefix(error, 120)));
        turns.append(QJsonObject{
            {QStringLiteral("prompt"), prompt},
            {QStringLiteral("reply"), graphemePrefix(reply, 200)},
            {QStringLiteral("error"), error},
            {QStringLiteral("timed_out"), runner->isStreaming()},
        });
    }

    QJsonArray titles;
    const MCPToolResult recent =
        co_await registry.dispatch(QStringLiteral("card.list_recent"), QByteArrayLiteral("{\"limit\":80}"));
    const QJsonDocument listed = QJsonDocument::fromJson(recent.content.toUtf8());
    if (listed.isArray()) {
        for (const QJsonValue& entry : listed.array()) {
            const QJsonValue title = entry.toObject().value(QStringLiteral("title"));
            if (title.isString()) titles.append(title);
        }
    }

    const QString modelText = runner ? runner->effectiveModelID().qualified() : QString();
    const QJsonObject summary{
        {QStringLiteral("model"), modelText},
        {QStringLiteral("card_id"), cardID},
        {QStringLiteral("turns"), turns},
        {QStringLiteral("cards_after"), titles},
    };
    writeSummary(QJsonDocument(summary).toJson(QJsonDocument::Compact));
    co_return 0;
}

}  // namespace qn
