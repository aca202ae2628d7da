/*
 * Exercises the in-process tool registry, which maps a name to a handler, and the error type whose
 * text ends up in tool results. A tool is registered with a coroutine handler; dispatch looks it
 * up by name, parses the argument bytes and gives a task for the handler's text. Failures come
 * back as a result with the error flag set, so the tests compare whole results and catch nothing
 * from dispatch. Several tests depend on lifetime and threads: who owns a handler while it is
 * suspended, and on which thread it runs.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "core/Cancel.h"
#include "mcp/MCPError.h"
#include "mcp/MCPServer.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

// The description is derived from the name and the schema is fixed; the listing test compares
// against both, so they must change together.
MCPServerTool tool(const QString& name, MCPToolHandler handler) {
    return MCPServerTool{name, QStringLiteral("desc of ") + name, QByteArray(R"({"type":"object","properties":{}})"),
                         std::move(handler)};
}

// The captured answer lives in the lambda object, not in the coroutine's frame. A handler that
// reads a capture after suspending therefore needs its lambda kept alive by whoever runs it.
MCPServerTool echoTool(const QString& name, const QString& answer) {
    return tool(name, [answer](QJsonObject) -> QCoro::Task<QString> { co_return answer; });
}

// A handler in the style of the in-app tools: needs "card_id", answers with it.
MCPServerTool cardReadTool() {
    // A number as card_id is refused just like a missing one, as only a string passes. The
    // exception leaves through the task, and dispatch turns it into an error result.
    return tool(QStringLiteral("card.read"), [](QJsonObject args) -> QCoro::Task<QString> {
        const QJsonValue id = args.value(QStringLiteral("card_id"));
        if (!id.isString()) throw MCPError::transportError(QStringLiteral("missing argument: card_id"));
        co_return QStringLiteral("card ") + id.toString();
    });
}

// waitFor runs a local event loop until the task is done, so handlers that sleep can resume. It
// works on whichever thread calls it.
MCPToolResult run(const MCPServer& server, const QString& name, const QByteArray& args = "{}") {
    return QCoro::waitFor(server.dispatch(name, args));
}

QStringList names(const QList<MCPServerTool>& tools) {
    QStringList out;
    for (const auto& t : tools) out << t.name;
    return out;
}

TEST(MCPServer, EmptyRegistryListsNothingAndKnowsNoTool) {
    MCPServer server;
    EXPECT_TRUE(server.registeredTools().isEmpty());
    // An ordinary name, an empty one and one with a space: the name is repeated in the message as
    // given, and dispatch returns an error result instead of throwing.
    for (const QString& name : {QStringLiteral("card.read"), QString(), QStringLiteral("x y")}) {
        EXPECT_EQ(run(server, name), (MCPToolResult{QStringLiteral("Unknown tool: ") + name, true}));
    }
}

TEST(MCPServer, ListsToolsInRegistrationOrder) {
    // Enough names that a hash-ordered listing would almost surely differ.
    MCPServer server;
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
        // The numbers run down from 59 and the letters move on by 7 modulo 26, giving t59.a,
        // t58.h, t57.o and so on. The order is thus not alphabetical either, and a sorted listing
        // would fail as well.
        const QString name = QStringLiteral("t%1.%2").arg(59 - i).arg(QChar(u'a' + (i * 7) % 26));
        expected << name;
        server.registerTool(echoTool(name, name));
    }
    EXPECT_EQ(names(server.registeredTools()), expected);
    const auto listed = server.registeredTools();
    EXPECT_EQ(listed.at(3).description, QStringLiteral("desc of ") + expected.at(3));
    EXPECT_EQ(listed.at(3).inputSchemaJSON, QByteArray(R"({"type":"object","properties":{}})"));
}

TEST(MCPServer, RegisteringANameAgainReplacesTheToolInPlace) {
    MCPServer server;
    server.registerTool(echoTool("a.one", "first"));
    server.registerTool(echoTool("b.two", "b"));
    server.registerTool(echoTool("a.one", "second"));
    // The replaced tool keeps its first place and does not move behind b.two.
    EXPECT_EQ(names(server.registeredTools()), (QStringList{"a.one", "b.two"}));
    EXPECT_EQ(server.registeredTools().first().description, "desc of a.one");
    // Both versions have the same name and description, so only the answer shows which handler is
    // in use.
    EXPECT_EQ(run(server, "a.one"), (MCPToolResult{"second", false}));
}

TEST(MCPServer, NamesAreCaseSensitive) {
    MCPServer server;
    server.registerTool(cardReadTool());
    // Besides other capitals this tries a name that is one letter short and one with a trailing
    // space, so neither prefixes nor trimmed names may match.
    for (const char* name : {"Card.read", "card.Read", "CARD.READ", "card.rea", "card.read "}) {
        EXPECT_EQ(run(server, name, R"({"card_id":"1"})"),
                  (MCPToolResult{QStringLiteral("Unknown tool: ") + name, true}))
            << name;
    }
    // Shows that the tool was there all along and that the refusals came from the spelling.
    EXPECT_EQ(run(server, "card.read", R"({"card_id":"1"})"), (MCPToolResult{"card 1", false}));
}

TEST(MCPServer, ArgumentsThatAreNotAJsonObjectReachTheHandlerAsAnEmptyObject) {
    MCPServer server;
    // The sentinel makes an untouched value differ from an empty object: without it, a handler
    // that was never called would pass the check for emptiness. It is set again for each input.
    QJsonObject seen{{"sentinel", 1}};
    server.registerTool(tool("probe", [&seen](QJsonObject args) -> QCoro::Task<QString> {
        seen = args;
        co_return QStringLiteral("ok");
    }));
    server.registerTool(cardReadTool());
    // These are empty bytes, broken JSON, valid JSON that is no object, and bytes that are not
    // UTF-8. An object followed by other text is rejected as a whole, so its card_id does not
    // reach the handler.
    const QByteArray notObjects[] = {"",     "not json", "[]", R"(["card_id","1"])", R"("card_id")", "42",
                                     "null", "true",     "{",  R"({"card_id":"1"} trailing)", "\xff\xfe"};
    for (const QByteArray& args : notObjects) {
        seen = QJsonObject{{"sentinel", 1}};
        EXPECT_EQ(run(server, "probe", args), (MCPToolResult{"ok", false})) << args.constData();
        EXPECT_TRUE(seen.isEmpty()) << args.constData();
        // The handler itself decides what missing arguments mean: "probe" accepts an empty object,
        // while card.read answers with an error.
        EXPECT_EQ(run(server, "card.read", args), (MCPToolResult{"missing argument: card_id", true}))
            << args.constData();
    }
    // The counterpart to the loop: a real object arrives complete, with its nested values.
    run(server, "probe", R"({"card_id":"01K","n":5,"nested":{"a":[1,null]}})");
    EXPECT_EQ(seen, QJsonDocument::fromJson(R"({"card_id":"01K","n":5,"nested":{"a":[1,null]}})").object());
}

TEST(MCPServer, EveryHandlerFailureBecomesAnErrorResult) {
    struct Case {
        const char* label;
        MCPToolHandler handler;
        QString expected;
    };
    // The co_return after a throw is never reached, but it makes the lambda a coroutine, so the
    // exception is stored in the task and appears when the task is awaited. Without it the throw
    // would leave the call itself, as in "before making its task". An exception with no text, a
    // thrown int and an empty handler share one fallback message, which names the tool.
    const Case cases[] = {
        {"transport error", [](QJsonObject) -> QCoro::Task<QString> {
             throw MCPError::transportError("missing argument: card_id or text");
             co_return QString();
         },
         "missing argument: card_id or text"},
        {"timeout", [](QJsonObject) -> QCoro::Task<QString> {
             throw MCPError::timeout();
             co_return QString();
         },
         "MCP request timed out"},
        {"rpc error", [](QJsonObject) -> QCoro::Task<QString> {
             throw MCPError::rpcError(-32601, "unknown method");
             co_return QString();
         },
         "RPC error -32601: unknown method"},
        {"server not found", [](QJsonObject) -> QCoro::Task<QString> {
             throw MCPError::serverNotFound("files");
             co_return QString();
         },
         "MCP server not found: files"},
        {"malformed", [](QJsonObject) -> QCoro::Task<QString> {
             throw MCPError::malformedResponse("missing result field");
             co_return QString();
         },
         "Malformed response: missing result field"},
        {"not implemented", [](QJsonObject) -> QCoro::Task<QString> {
             throw MCPError::notImplemented();
             co_return QString();
         },
         "Not implemented"},
        {"cancelled", [](QJsonObject) -> QCoro::Task<QString> {
             throw CancelledError();
             co_return QString();
         },
         "Cancelled."},
        {"std exception", [](QJsonObject) -> QCoro::Task<QString> {
             throw std::runtime_error("disk on fire");
             co_return QString();
         },
         "disk on fire"},
        {"std exception without text", [](QJsonObject) -> QCoro::Task<QString> {
             throw std::runtime_error("");
             co_return QString();
         },
         "The tool t failed with an unknown error."},
        {"not an exception", [](QJsonObject) -> QCoro::Task<QString> {
             throw 42;
             co_return QString();
         },
         "The tool t failed with an unknown error."},
        {"after suspending", [](QJsonObject) -> QCoro::Task<QString> {
             // Fails only after the handler has been resumed by the event loop, so the error must
             // still be caught once dispatch itself has been suspended.
             co_await QCoro::sleepFor(1ms);
             throw MCPError::transportError("card not found: 01K");
         },
         "card not found: 01K"},
        {"before making its task", [](QJsonObject) -> QCoro::Task<QString> {
             throw std::logic_error("no task made");
         },
         "no task made"},
        {"no handler", MCPToolHandler(), "The tool t failed with an unknown error."},
    };
    for (const Case& c : cases) {
        MCPServer server;
        // The name "t" is part of the fallback texts expected above.
        server.registerTool(tool("t", c.handler));
        EXPECT_EQ(run(server, "t"), (MCPToolResult{c.expected, true})) << c.label;
    }
}

TEST(MCPServer, ThrowsFromTheHandlerCallItselfBecomeResults) {
    // A plain function (not a coroutine) that throws before returning any task.
    MCPServer server;
    // With no co_await or co_return in its body this is an ordinary function, so there is no task
    // to carry the exception. Dispatch has to guard the call as well as the await.
    server.registerTool(tool("sync", [](QJsonObject) -> QCoro::Task<QString> {
        throw MCPError::transportError("sync failure");
    }));
    MCPToolHandler plain = [](QJsonObject) -> QCoro::Task<QString> { throw std::runtime_error("plain throw"); };
    server.registerTool(tool("plain", plain));
    EXPECT_EQ(run(server, "sync"), (MCPToolResult{"sync failure", true}));
    EXPECT_EQ(run(server, "plain"), (MCPToolResult{"plain throw", true}));
}

TEST(MCPServer, ReturnsTheHandlersTextUnchanged) {
    // An empty text is a valid answer and not an error. JSON quotes, a line break, markup and
    // characters beyond ASCII must come through without escaping.
    const QString texts[] = {"", "ok", R"({"id":"01K","title":"A \"q\""})", QString::fromUtf8("Köln 😀\n<x>")};
    for (const QString& text : texts) {
        MCPServer server;
        // text is a capture read after a suspension, so this also needs the handler's lambda to be
        // alive when it resumes.
        server.registerTool(tool("t", [text](QJsonObject) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(0ms);
            co_return text;
        }));
        EXPECT_EQ(run(server, "t"), (MCPToolResult{text, false}));
    }
}

TEST(MCPServer, HandlerRunsOnTheCallersThread) {
    MCPServer server;
    // Atomic because the worker writes it and the test's thread reads it.
    std::atomic<QThread*> handlerThread{nullptr};
    server.registerTool(tool("where", [&handlerThread](QJsonObject) -> QCoro::Task<QString> {
        handlerThread = QThread::currentThread();
        co_return QStringLiteral("here");
    }));

    MCPToolResult fromWorker;
    // The task is created and awaited inside the worker, so the worker's own event loop drives it.
    QThread* worker = QThread::create([&] { fromWorker = QCoro::waitFor(server.dispatch("where", "{}")); });
    worker->start();
    // fromWorker is a plain variable; it may be read only after wait has seen the thread finish.
    // The same holds for deleting the QThread object.
    ASSERT_TRUE(worker->wait(10000));
    EXPECT_EQ(fromWorker, (MCPToolResult{"here", false}));
    EXPECT_EQ(handlerThread.load(), worker);
    EXPECT_NE(handlerThread.load(), QThread::currentThread());
    delete worker;

    // The same registry then serves the test's own thread, so it is not bound to the thread that
    // used it first.
    EXPECT_EQ(run(server, "where"), (MCPToolResult{"here", false}));
    EXPECT_EQ(handlerThread.load(), QThread::currentThread());
}

TEST(MCPServer, ConcurrentDispatchesFromSeveralThreads) {
    MCPServer server;
    std::atomic<int> calls{0};
    // The handler suspends between counting and answering, which lets calls from several threads
    // overlap inside it.
    server.registerTool(tool("count", [&calls](QJsonObject args) -> QCoro::Task<QString> {
        ++calls;
        co_await QCoro::sleepFor(0ms);
        co_return args.value("n").toString();
    }));
    // Registration ends before the first thread starts; the threads only dispatch.
    server.registerTool(cardReadTool());
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    std::atomic<int> wrong{0};
    QList<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // A text such as "2-17" belongs to one call of one thread, so an answer that went
                // to the wrong caller is noticed.
                const QString n = QStringLiteral("%1-%2").arg(t).arg(i);
                const auto r = QCoro::waitFor(server.dispatch("count", QJsonDocument(QJsonObject{{"n", n}}).toJson()));
                if (r != MCPToolResult{n, false}) ++wrong;
                // Mixes in calls that fail, which must not disturb the others. They use another
                // tool and so do not add to calls.
                if (QCoro::waitFor(server.dispatch("card.read", "[]")).content != "missing argument: card_id") ++wrong;
            }
        });
        threads.last()->start();
    }
    for (QThread* t : threads) {
        ASSERT_TRUE(t->wait(30000));
        delete t;
    }
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads with 50 calls each: the counting handler ran exactly 200 times.
    EXPECT_EQ(calls.load(), kThreads * kCalls);
}

TEST(MCPServer, RegistryMayGoAwayWhileAHandlerIsSuspended) {
    auto server = std::make_unique<MCPServer>();
    auto state = std::make_shared<int>(7);
    // Both state and args are read after the sleep, when the registry is already gone. state is a
    // capture, so the running task must hold the handler itself and not point into the registry.
    server->registerTool(tool("slow", [state](QJsonObject args) -> QCoro::Task<QString> {
        co_await QCoro::sleepFor(5ms);
        co_return QString::number(*state) + args.value("x").toString();
    }));
    // The task has to be made before the reset, because the tool is looked up in the registry.
    // Only its completion is left for later.
    auto task = server->dispatch("slow", R"({"x":"!"})");
    server.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(task)), (MCPToolResult{"7!", false}));
}

TEST(MCPServer, CopiesShareHandlersButNotRegistrations) {
    auto counter = std::make_shared<int>(0);
    MCPServer original;
    // The counter is held by shared pointer, so copies of this handler all raise the same number.
    // That is what the last checks use to show that handlers are shared.
    original.registerTool(tool("inc", [counter](QJsonObject) -> QCoro::Task<QString> {
        co_return QString::number(++*counter);
    }));
    MCPServer copy = original;
    copy.registerTool(echoTool("only.copy", "c"));
    // Replaces the tool in the copy alone. It stays in first place there, and the original goes on
    // using the counting handler.
    copy.registerTool(echoTool("inc", "replaced in copy"));

    EXPECT_EQ(names(original.registeredTools()), QStringList{"inc"});
    EXPECT_EQ(names(copy.registeredTools()), (QStringList{"inc", "only.copy"}));
    EXPECT_EQ(run(original, "inc"), (MCPToolResult{"1", false}));
    // The replaced handler does not touch the counter, so the next call through the shared one
    // gives 2 and not 3.
    EXPECT_EQ(run(copy, "inc"), (MCPToolResult{"replaced in copy", false}));
    EXPECT_EQ(run(original, "only.copy"), (MCPToolResult{"Unknown tool: only.copy", true}));

    // Copied after one call, this registry continues the same count: 2 here, then 3 through the
    // original.
    MCPServer second = original;
    EXPECT_EQ(run(second, "inc"), (MCPToolResult{"2", false}));
    EXPECT_EQ(run(original, "inc"), (MCPToolResult{"3", false}));
}

TEST(MCPError, DescriptionsAndValues) {
    // detail is the bare text given to the factory, while description is the full sentence for
    // display. They are equal only for a transport error, which gets no prefix, and this is why
    // the tool tests above see such messages unchanged. code is 0 except for RPC errors.
    struct Case {
        MCPError error;
        MCPError::Kind kind;
        QString description;
        QString detail;
        qint64 code;
    };
    const Case cases[] = {
        {MCPError::serverNotFound("files"), MCPError::Kind::ServerNotFound, "MCP server not found: files", "files", 0},
        {MCPError::transportError("empty command"), MCPError::Kind::TransportError, "empty command", "empty command", 0},
        {MCPError::rpcError(-32601, "unknown method"), MCPError::Kind::RpcError, "RPC error -32601: unknown method",
         "unknown method", -32601},
        {MCPError::rpcError(7, ""), MCPError::Kind::RpcError, "RPC error 7: ", "", 7},
        {MCPError::malformedResponse("not a JSON object"), MCPError::Kind::MalformedResponse,
         "Malformed response: not a JSON object", "not a JSON object", 0},
        {MCPError::notImplemented(), MCPError::Kind::NotImplemented, "Not implemented", "", 0},
        {MCPError::timeout(), MCPError::Kind::Timeout, "MCP request timed out", "", 0},
    };
    // The three ways to get the text must agree, so a handler of std::exception shows the same
    // words as one that knows MCPError. An RPC error with an empty message still keeps its prefix
    // and ends in a space.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(c.error.message(), c.description);
        EXPECT_EQ(QString::fromStdString(c.error.what()), c.description);
        EXPECT_EQ(c.error.detail(), c.detail);
        EXPECT_EQ(c.error.code(), c.code);
    }
    // Catchable as the program's common error type.
    try {
        throw MCPError::timeout();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "MCP request timed out");
    }
}

}  // namespace
}  // namespace qn
