#include "app/headless/HeadlessMCPServe.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

#include "app/headless/LineReader.h"
#include "app/runner/Graphemes.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "config/PrivateDataDir.h"
#include "core/Error.h"
#include "core/Files.h"
#include "core/NumberText.h"
#include "core/SignalWait.h"
#include "core/TestSeams.h"
#include "mcp/Completion.h"
#include "mcp/ExternalMCPHost.h"
#include "platform/QuitFlush.h"
#include "store/ConnectionPool.h"

namespace qn {

namespace {

// One write for the reply and its line feed: a system call less per request.
void writeReply(QByteArray json) {
    if (json.isEmpty()) return;
    json += '\n';
    if (!writeAll(STDOUT_FILENO, json)) {
        HeadlessMCPServe::progress(QStringLiteral("could not write a reply to standard output"));
    }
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

// Opens the notebook; null, after saying why (also in `why`, when given), when it does
// not start.
std::unique_ptr<AppStore> openStore(AppStore::Options options = {}, QString* why = nullptr) {
    // No window to keep responsive: a write on this thread (a tool's, the runner's) waits
    // for another program's lock as long as a worker's write does.
    sql::ConnectionPool::setMainThreadDrawsWindows(false);
    QString reason;
    try {
        auto store = std::make_unique<AppStore>(std::move(options));
        QObject::connect(store.get(), &AppStore::partialBlobsRemoved, store.get(), [](int count) {
            HeadlessMCPServe::progress(QStringLiteral("removed %1 partial blob file(s) that a run cut off had left").arg(count));
        });
        // A card save or a conversation's record the notebook's lock held back is waited
        // for when a signal ends the mode (main.cpp), as the desktop program waits for it
        // on quit.
        AppStore* s = store.get();
        QuitFlush::addWriter(
            s, [s] { s->hurryWrites(); }, [s] { return s->unwrittenWrites(); });
        return store;
    } catch (const AppStore::StartupError& e) {
        reason = AppStore::StartupError::title() + QStringLiteral(": ") +
                 QString(e.message()).replace(QStringLiteral("\n\n"), QStringLiteral(" — "));
    } catch (const std::exception& e) {
        reason = QStringLiteral("could not start: ") + QString::fromLocal8Bit(e.what());
    }
    HeadlessMCPServe::progress(QStringLiteral("FATAL: ") + reason);
    if (why) *why = reason;
    return nullptr;
}

// After a start that failed: every request read so far, and every one already written to
// standard input, gets an error reply that says why, so that no client waits for an
// answer that never comes.
QCoro::Task<void> refuseWhatWasSent(LineReader& reader, HeadlessMCPServe::RequestQueue& queue, QString why) {
    const QString message = QStringLiteral("the server could not start: ") + why;
    while (!queue.isEmpty()) {
        if (std::optional<QByteArray> refusal = HeadlessMCPServe::startFailureReply(queue.take(), message))
            writeReply(std::move(*refusal));
    }
    for (;;) {
        std::optional<LineReader::Entry> entry = co_await reader.nextWrittenEntry();
        if (!entry) break;
        if (std::optional<QByteArray> refusal = HeadlessMCPServe::startFailureReply(*entry, message))
            writeReply(std::move(*refusal));
    }
}

// The tool calls being answered. A call that waits (a network lookup, the location
// request) holds back no other request; its reply is written when it is done.
struct CallsInFlight {
    static constexpr int kMaxCalls = 32;  // more wait for one of these to finish
    int count = 0;
    std::optional<Completion<bool>> changed;  // resolved when a call ends

    void ended() {
        --count;
        if (changed) std::exchange(changed, std::nullopt)->resolve(true);
    }
    QCoro::Task<void> waitForAnEnd() {
        changed.emplace();
        const Completion<bool> waiting = *changed;
        co_await waiting;
    }
};

// Answers one request line and writes its reply. A request whose answer needs no wait
// (every method but a waiting tool call) is answered before this returns.
QCoro::Task<void> answer(const MCPServer& registry, QByteArray line, std::shared_ptr<CallsInFlight> calls) {
    ++calls->count;
    std::optional<QByteArray> reply;
    try {
        auto replying = HeadlessMCPServe::reply(registry, std::move(line));
        reply = co_await std::move(replying);
    } catch (const std::exception& e) {
        HeadlessMCPServe::progress(QStringLiteral("could not answer a request: ") + errorText(e));
    }
    if (reply) writeReply(std::move(*reply));
    calls->ended();
}

// A request whose answer needs nothing of the notebook (not even the tool registry).
bool answerableBeforeTheStore(const QByteArray& line) {
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    const QString method = doc.object().value(QStringLiteral("method")).toString();
    return method == QLatin1String("initialize") || method == QLatin1String("ping") ||
           method == QLatin1String("notifications/initialized");
}

// How long the start waits for a client's first request before it opens the notebook:
// a client that writes at once gets its handshake answered first.
constexpr int kFirstRequestWaitMs = 10;

}  // namespace

void HeadlessMCPServe::progress(const QString& text) {
    writeAll(STDERR_FILENO, (QStringLiteral("[mcp-serve] ") + text + QLatin1Char('\n')).toUtf8());
}

void HeadlessMCPServe::respond(const std::optional<QJsonValue>& id, const QJsonObject& result) {
    writeReply(resultReply(id, result));
}

void HeadlessMCPServe::respondError(const std::optional<QJsonValue>& id, const QString& message) {
    writeReply(errorReply(id, message));
}

QCoro::Task<int> HeadlessMCPServe::run() {
    if (!prepareDataDir(QStringLiteral("orvex-note-smoke"))) co_return 1;
    const QByteArray dataDir = qgetenv("QN_DATA_DIR");
    progress(QStringLiteral("QN_DATA_DIR=") + (qEnvironmentVariableIsSet("QN_DATA_DIR") ? QString::fromLocal8Bit(dataDir)
                                                                                       : QStringLiteral("?")));

    LineReader::Options options;
    options.onOversized = [](qsizetype bytes) {
        progress(QStringLiteral("skipped a request line of %1 bytes (too long)").arg(bytes));
    };
    LineReader reader(STDIN_FILENO, options);
    RequestQueue queue;

    // The handshake first: requests that arrive with the start and need nothing of the
    // notebook are answered before it is opened (in order, up to the first that does).
    {
        const MCPServer none;
        QElapsedTimer waited;
        waited.start();
        std::optional<LineReader::Entry> first = reader.takeQueued();
        while (!first && waited.elapsed() < kFirstRequestWaitMs) {
            co_await sleepFor(std::chrono::milliseconds(1));
            first = reader.takeQueued();
        }
        for (std::optional<LineReader::Entry> entry = std::move(first); entry; entry = reader.takeQueued()) {
            if (!queue.isEmpty() || entry->oversized() || !answerableBeforeTheStore(entry->bytes)) {
                queue.add(std::move(*entry));
                continue;
            }
            auto replying = reply(none, std::move(entry->bytes));
            if (std::optional<QByteArray> early = co_await std::move(replying)) writeReply(*early);
        }
    }

    // The credentials (for the root model's fix-up) are read after the first reply: the
    // keychain must not hold up a client's handshake.
    AppStore::Options storeOptions;
    storeOptions.loadCredsAtStart = false;
    // Every call is answered from the database: the card list is never held in memory,
    // so nothing grows with the notebook, before the first reply or after a write.
    storeOptions.keepsCardList = false;
    // Only the in-app tools are served: the user's own servers are not started (one of
    // them may be this program again, which would start its copies without end).
    storeOptions.startsExternalServers = false;
#ifdef QN_TEST_SEAMS
    // The tests' picture servers listen on this machine: their port passes the guard.
    if (const auto port = readInteger(qEnvironmentVariable("QN_TEST_LOOPBACK_PORT")); port && *port > 0 && *port < 65536)
        storeOptions.fetchGuard = FetchGuard::permittingLoopbackPort(static_cast<quint16>(*port));
#endif
    QString why;
    const std::unique_ptr<AppStore> store = openStore(std::move(storeOptions), &why);
    if (!store) {
        co_await refuseWhatWasSent(reader, queue, why);
        co_return 1;
    }

    AgentRunner* runner = store->agentRunner();
    if (!runner || !runner->mcpServer()) {
        progress(QStringLiteral("FATAL: no tool registry"));
        co_await refuseWhatWasSent(reader, queue, QStringLiteral("no tool registry"));
        co_return 1;
    }
    // A copy: the registry is a value whose handlers are shared, so a runner that the
    // store replaces later cannot pull it away from a call in progress.
    const MCPServer registry = *runner->mcpServer();
    progress(QStringLiteral("booted — %1 tools registered").arg(registry.registeredTools().size()));

    bool credsSettling = false;
    const auto calls = std::make_shared<CallsInFlight>();
    for (;;) {
        if (queue.isEmpty()) {
            std::optional<LineReader::Entry> entry = co_await reader.nextEntry();
            if (!entry) break;
            queue.add(std::move(*entry));
        }
        // Requests that have arrived meanwhile are looked at for cancellations.
        while (queue.hasRoom()) {
            std::optional<LineReader::Entry> entry = reader.takeQueued();
            if (!entry) break;
            queue.add(std::move(*entry));
        }
        LineReader::Entry next = queue.take();
        if (next.oversized()) {
            if (std::optional<QByteArray> refusal = oversizedReply(next.bytes)) writeReply(*refusal);
        } else {
            while (calls->count >= CallsInFlight::kMaxCalls) {
                auto waiting = calls->waitForAnEnd();
                co_await std::move(waiting);
            }
            answer(registry, std::move(next.bytes), calls);
        }
        if (!credsSettling) {
            credsSettling = true;
            store->settleCredentials();
        }
    }
    // The calls still waiting are answered before the process ends.
    while (calls->count > 0) {
        auto waiting = calls->waitForAnEnd();
        co_await std::move(waiting);
    }
    co_return 0;
}

// ---- the prompt runner ------------------------------------------------------------------

void PromptRunEnd::request(const QString& why, const QDeadlineTimer& deadline) {
    if (requested()) return;
    state_->why = why;
    state_->deadline = deadline;
    state_->token.cancel();
}

namespace {

// What is left of `deadline`, for a wait (no time limit for one that never ends).
std::chrono::milliseconds timeLeft(const QDeadlineTimer& deadline) {
    if (deadline.isForever()) return SignalWait::kNoTimeLimit;
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

// Resumes at the first of `signal` from `sender`, the sender's end, `limit` and an end
// request that had not come yet. The caller judges again what it waited for.
template <typename Sender, typename Signal>
QCoro::Task<void> nextChange(QPointer<Sender> sender, Signal signal, std::chrono::milliseconds limit,
                             PromptRunEnd end) {
    if (!sender) co_return;
    Completion<bool> done;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done]() mutable { done.resolve(false); });
    const QMetaObject::Connection changed =
        QObject::connect(sender.data(), signal, sender.data(), [done]() mutable { done.resolve(true); });
    const QMetaObject::Connection gone =
        QObject::connect(sender.data(), &QObject::destroyed, [done]() mutable { done.resolve(false); });
    std::optional<CancelScope> ending;
    if (!end.requested()) ending.emplace(end.token(), [done]() mutable { done.resolve(false); });
    if (limit >= std::chrono::milliseconds(0)) timer.start(limit);
    co_await done;
    QObject::disconnect(changed);
    QObject::disconnect(gone);
}

// Resumes after `count` ends of the runner's runs, after the deadline, when the runner
// goes or at an end request, whichever comes first.
QCoro::Task<void> awaitRunEnds(QPointer<AgentRunner> runner, int count, std::chrono::milliseconds deadline,
                               PromptRunEnd end) {
    if (count <= 0 || !runner || end.requested()) co_return;
    Completion<bool> done;
    auto seen = std::make_shared<int>(0);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done]() mutable { done.resolve(false); });
    const QMetaObject::Connection ends = QObject::connect(runner, &AgentRunner::runEnded, runner, [done, seen, count]() mutable {
        if (++*seen == count) done.resolve(true);
    });
    const QMetaObject::Connection gone =
        QObject::connect(runner, &QObject::destroyed, [done]() mutable { done.resolve(false); });
    const CancelScope ending(end.token(), [done]() mutable { done.resolve(false); });
    timer.start(deadline);
    co_await done;
    QObject::disconnect(ends);
    QObject::disconnect(gone);
}

// The wait for the user's servers to list their tools, up to an end request.
QCoro::Task<void> awaitServers(QPointer<ExternalMCPHost> host, PromptRunEnd end) {
    while (host && host->isLoading() && !end.requested()) {
        auto changing = nextChange(host, &ExternalMCPHost::isLoadingChanged, SignalWait::kNoTimeLimit, end);
        co_await std::move(changing);
    }
}

// The wait for the conversation's records still waiting for the notebook: until none
// waits, `boundMs` passed or, after an end request, its deadline.
QCoro::Task<void> awaitRecords(std::shared_ptr<ConversationRecords> records, int boundMs, PromptRunEnd end) {
    const QDeadlineTimer bound(boundMs);
    // One waiting between two tries is tried again now.
    records->retryNow();
    while (records->hasPending()) {
        const QDeadlineTimer limit = end.requested() ? std::min(bound, end.deadline()) : bound;
        if (limit.hasExpired()) break;
        auto changing = nextChange(QPointer<ConversationRecords>(records.get()),
                                   &ConversationRecords::changed, timeLeft(limit), end);
        co_await std::move(changing);
    }
}

// What an end request says in the turns it touched.
QString endedText(const PromptRunEnd& end) {
    return end.why() + QStringLiteral(" asked the program to end");
}

void sayTurn(int number, const QString& error) {
    HeadlessMCPServe::progress(
        QStringLiteral("turn %1: ").arg(number) +
        (error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ERROR: ") + graphemePrefix(error, 120)));
}

// A prompt an end request kept from being sent.
HeadlessMCPServe::Turn notSent(const QString& prompt, int number, const PromptRunEnd& end, quint64 mark) {
    const QString error = QStringLiteral("not sent: ") + endedText(end);
    sayTurn(number, error);
    return HeadlessMCPServe::Turn{.object = QJsonObject{{QStringLiteral("prompt"), prompt},
                                                        {QStringLiteral("reply"), QString()},
                                                        {QStringLiteral("error"), error},
                                                        {QStringLiteral("timed_out"), false}},
                                  .firstRecord = mark,
                                  .threadID = QString(),
                                  .unstored = std::nullopt,
                                  .sent = false,
                                  .complete = false};
}

// Judges, now, whether the records of `turn` (those added from its first mark up to `to`)
// are in the notebook; when not, its "error" says so, and standard error too. False then.
bool judgeStored(HeadlessMCPServe::Turn& turn, int number, const ConversationRecords& records, quint64 to) {
    std::optional<QString> unstored = turn.unstored;
    if (!unstored) unstored = records.unstored(turn.threadID, turn.firstRecord, to);
    if (!unstored) return true;
    const QString said =
        QStringLiteral("the conversation was not stored: ") +
        (unstored->isEmpty() ? QStringLiteral("the notebook was still being written") : *unstored);
    QString error = turn.object.value(QStringLiteral("error")).toString();
    if (!error.contains(said))
        error = error.isEmpty() ? said : error + QStringLiteral(" (") + said + QLatin1Char(')');
    turn.object.insert(QStringLiteral("error"), error);
    sayTurn(number, said);
    return false;
}

}  // namespace

QCoro::Task<int> HeadlessMCPServe::runPrompt(QStringList texts, std::optional<QString> model,
                                             std::optional<QString> card, PromptRunEnd end) {
    if (!prepareDataDir(QStringLiteral("orvex-note-smoke-agent"))) co_return 1;
    // The records of the turns and the tools' writes wait for another program's lock in
    // short tries, the event loop turning between them: a signal is seen at once, and the
    // wait for what the turns stored ends at its deadline, not a whole wait later.
    sql::ConnectionPool::setMainThreadKeepsTriesShort(true);
    // The start-up fix-up of an old default model runs to its end before the run's own
    // choice is written: a "--model" is the model of the whole run, never moved by it.
    AppStore::Options storeOptions;
    storeOptions.loadCredsAtStart = false;
    const std::unique_ptr<AppStore> store = openStore(std::move(storeOptions));
    if (!store) co_return 1;
    auto settling = store->settleCredentials();
    co_await std::move(settling);
    PromptTiming timing;
#ifdef QN_TEST_SEAMS
    if (const auto ms = readInteger(qEnvironmentVariable("QN_TEST_RECORDS_WAIT_MS"));
        ms && *ms >= 0 && *ms < INT_MAX)
        timing.recordsWaitMs = int(*ms);
#endif
    // Held here: the runner keeps a reference to it until it returns.
    const std::function<void(const QByteArray&)> printSummary = [](const QByteArray& summary) {
        writeAll(STDOUT_FILENO, summary + '\n');
    };
    auto running = runPrompt(*store, std::move(texts), std::move(model), std::move(card), timing, std::move(end),
                             printSummary);
    const int status = co_await std::move(running);
    co_return status;
}

// One prompt through the runner: its turn, or nothing when the runner went meanwhile.
QCoro::Task<std::optional<HeadlessMCPServe::Turn>> HeadlessMCPServe::runTurn(QPointer<AgentRunner> runner,
                                                                             QString cardID, QString prompt,
                                                                             int number, PromptTiming timing,
                                                                             PromptRunEnd end) {
    // The turn starts without an error. The runner keeps its last error until something
    // replaces it; when it is idle, its conversation is all stored, so binding it to the
    // card afresh clears the error and changes nothing else. A runner still busy with an
    // earlier prompt keeps it, and only an error set during this turn counts then.
    if (runner->errorMessage() && !runner->isStreaming() && !runner->hasActiveRun()) {
        runner->clearConversation();
        runner->loadConversation(cardID);
    }
    const bool startedClear = !runner->errorMessage().has_value();
    auto errorChanged = std::make_shared<bool>(false);
    const QMetaObject::Connection watch =
        QObject::connect(runner, &AgentRunner::errorMessageChanged, runner, [errorChanged] { *errorChanged = true; });
    // A failed run keeps the one-line error clear and shows its failure only in the
    // reply line; the turn still counts as failed.
    auto runFailure = std::make_shared<std::optional<QString>>();
    const QMetaObject::Connection failureWatch = QObject::connect(
        runner, &AgentRunner::runFailed, runner, [runFailure](const QString& text) { *runFailure = text; });
    const std::shared_ptr<ConversationRecords> records = runner->conversationRecords();
    const quint64 firstRecord = records->addedCount();
    runner->send(prompt);
    // An end request stops the run at once, from inside the request: no tool round or
    // queued prompt starts after it.
    auto stopped = std::make_shared<bool>(false);
    const PromptRunEnd* ending = &end;
    const CancelScope stopping(end.token(), [runner, stopped, ending] {
        if (!runner || !runner->hasActiveRun()) return;
        *stopped = true;
        runner->stop(QStringLiteral("stopped: ") + endedText(*ending));
    });
    // The run of this prompt is the one that ends after the runs ahead of it in the
    // runner's queue; a prompt answered without the model (a slash command's usage)
    // starts none.
    const int endsToWait = runner->hasActiveRun() ? int(runner->pendingMessages().size()) + 1 : 0;
    auto waiting = awaitRunEnds(runner, endsToWait, std::chrono::milliseconds(timing.deadlineMs), end);
    co_await std::move(waiting);
    // A stopped run's closing steps (its record's end among them) are waited for.
    while (*stopped && runner && runner->hasActiveRun() && !end.deadline().hasExpired()) {
        auto closing = nextChange(runner, &AgentRunner::runEnded, timeLeft(end.deadline()), end);
        co_await std::move(closing);
    }
    if (!runner) co_return std::nullopt;
    QObject::disconnect(watch);
    QObject::disconnect(failureWatch);

    QString reply;
    const QList<DialogMessage>& messages = runner->messages();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == DialogMessage::Role::assistant) {
            reply = it->content;
            break;
        }
    }
    QString error = startedClear || *errorChanged ? runner->errorMessage().value_or(QString()) : QString();
    if (error.isEmpty() && *runFailure) error = **runFailure;
    if (error.isEmpty() && *runFailure) error = QStringLiteral("Unknown error");
    sayTurn(number, error);

    // Whether its records are stored is judged when the summary is written (they may
    // wait for another program's lock until then).
    Turn turn{.object = QJsonObject{{QStringLiteral("prompt"), prompt},
                                    {QStringLiteral("reply"), graphemePrefix(reply, 200)},
                                    {QStringLiteral("error"), error},
                                    {QStringLiteral("timed_out"), runner->isStreaming()}},
              .firstRecord = firstRecord,
              .threadID = runner->currentThreadID().value_or(QString()),
              .unstored = std::nullopt,
              .sent = true,
              .complete = !*stopped};
    if (!runner->currentThreadID())
        turn.unstored = QStringLiteral("this card's conversation could not be read");
    co_return turn;
}

QCoro::Task<int> HeadlessMCPServe::runPrompt(AppStore& store, QStringList texts, std::optional<QString> model,
                                             std::optional<QString> card, PromptTiming timing,
                                             PromptRunEnd end,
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
    if (end.requested()) {
        progress(endedText(end) + QStringLiteral(" before its card was made: no prompt was sent"));
        co_return 1;
    }

    QString cardID;
    if (card && !card->isEmpty()) {
        cardID = *card;
    } else {
        const QByteArray args = QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Smoke Agent")},
                                                          {QStringLiteral("text"), QString()}})
                                    .toJson(QJsonDocument::Compact);
        auto creating = registry.dispatch(QStringLiteral("card.create"), args);
        const MCPToolResult created = co_await std::move(creating);
        const QJsonDocument doc = QJsonDocument::fromJson(created.content.toUtf8());
        const QJsonValue id = doc.isObject() ? doc.object().value(QStringLiteral("id")) : QJsonValue();
        if (!id.isString() || id.toString().isEmpty()) {
            // The tool's own words say why (the notebook busy past the wait, say).
            progress(QStringLiteral("FATAL: card.create failed") +
                     (created.isError && !created.content.isEmpty() ? QStringLiteral(": ") + created.content : QString()));
            co_return 1;
        }
        cardID = id.toString();
    }

    runner->loadConversation(cardID);
    progress(QStringLiteral("card %1 — model=%2 — %3 turn(s)")
                 .arg(cardID, runner->effectiveModelID().qualified())
                 .arg(texts.size()));

    // The user's servers are started with the store; the first prompt waits until each
    // has listed its tools or failed, so that every prompt is offered the same tools.
    if (!texts.isEmpty()) {
        if (const QPointer<ExternalMCPHost> host = store.externalMCPHost(); host && host->isLoading()) {
            auto settling = awaitServers(host, end);
            co_await std::move(settling);
            if (end.requested())
                progress(endedText(end) + QStringLiteral(" while the MCP servers were listing their tools"));
        }
    }

    std::vector<Turn> done;
    const std::shared_ptr<ConversationRecords> records = runner ? runner->conversationRecords() : nullptr;
    for (qsizetype i = 0; i < texts.size() && runner; ++i) {
        const int number = int(i) + 1;
        if (end.requested()) {
            done.push_back(notSent(texts[i], number, end, records->addedCount()));
            continue;
        }
        auto running = runTurn(runner, cardID, texts[i], number, timing, end);
        std::optional<Turn> turn = co_await std::move(running);
        if (!turn) break;  // the runner went
        done.push_back(std::move(*turn));
    }

    // The verdicts say what the notebook holds when the summary is written: the records
    // still waiting for it are waited for first, and each turn sent is judged from the
    // mark of its first record up to the next sent turn's.
    bool allStored = true;
    bool allComplete = true;
    if (records) {
        auto waiting = awaitRecords(records, timing.recordsWaitMs, end);
        co_await std::move(waiting);
        quint64 to = records->addedCount();
        for (std::size_t k = done.size(); k-- > 0;) {
            allComplete = allComplete && done[k].complete;
            if (!done[k].sent) continue;
            allStored = judgeStored(done[k], int(k) + 1, *records, to) && allStored;
            to = done[k].firstRecord;
        }
    }
    QJsonArray turns;
    for (const Turn& turn : done) turns.append(turn.object);

    QJsonArray titles;
    auto listing = registry.dispatch(QStringLiteral("card.list_recent"), QByteArrayLiteral("{\"limit\":80}"));
    const MCPToolResult recent = co_await std::move(listing);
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
    if (!allComplete) {
        const auto unsent = std::count_if(done.begin(), done.end(), [](const Turn& t) { return !t.sent; });
        const auto stopped =
            std::count_if(done.begin(), done.end(), [](const Turn& t) { return t.sent && !t.complete; });
        progress(endedText(end) +
                 QStringLiteral(": %1 prompt(s) stopped, %2 not sent").arg(stopped).arg(unsent));
    }
    // A conversation that was not stored, or a prompt that did not run to its end, fails
    // the run, as its start's failures do.
    co_return allStored&& allComplete ? 0 : 1;
}

}  // namespace qn
