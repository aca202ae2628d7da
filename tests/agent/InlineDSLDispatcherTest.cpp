/*
 * Drives InlineDSLDispatcher against an MCPServer filled with small coroutine lambdas, using
 * actions built by hand or by the parser, and blocks on each dispatch. The lambdas report back
 * through pointers or references to locals of the test, so those locals have to live as long as
 * the server can call the tools. Assertions cover both ends: the result handed back and what the
 * tool itself saw. The final test covers how a result is rendered for the model.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <chrono>
#include <stdexcept>

#include "agent/tags/InlineDSLDispatcher.h"
#include "agent/tags/InlineDSLParser.h"
#include "mcp/MCPError.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

// A registry whose tools answer with their own name and the arguments they got.
struct Recorder {
    QStringList calls;
    QList<QJsonObject> args;
};

// The tool keeps a raw pointer to rec, so the Recorder has to outlive the server; the tests
// declare it first, which destroys it last.
MCPServerTool recordingTool(const QString& name, Recorder* rec) {
    return MCPServerTool{name, "d", "{}", [name, rec](QJsonObject a) -> QCoro::Task<QString> {
                             rec->calls << name;
                             rec->args << a;
                             co_return QStringLiteral("ran ") + name;
                         }};
}

// The range is a dummy. Two calls with the same arguments compare equal, so an expectation can
// rebuild the action instead of keeping it.
DSLAction action(const QString& name, QMap<QString, QString> attrs = {}, QMap<QString, QString> elems = {}) {
    return DSLAction{name, std::move(attrs), std::move(elems), DSLRange{0, 1}};
}

// waitFor runs an event loop until the task is done, so a tool that sleeps can resume while the
// test stays a plain function.
InlineDSLDispatchResult run(const DSLAction& a, const MCPServer& server) {
    return QCoro::waitFor(InlineDSLDispatcher::dispatch(a, server));
}

TEST(InlineDSLDispatcher, ResolvesTagNamesToRegisteredTools) {
    Recorder rec;
    MCPServer server;
    for (const char* name : {"card.append_text", "search_files", "a.b.c", "ping", "x.y_z", "map.multi_stop"}) {
        server.registerTool(recordingTool(name, &rec));
    }
    struct Case {
        const char* tag;
        const char* tool;
    };
    // Turning the first underscore into a dot finds card.append_text. It gives search.files for
    // search_files and a.b_c for a_b_c, neither of them registered, so one needs its literal name
    // and the other a tool whose dots all map to underscores.
    const Case cases[] = {
        {"card_append_text", "card.append_text"},
        {"search_files", "search_files"},
        {"a_b_c", "a.b.c"},
        {"ping", "ping"},
        {"x_y_z", "x.y_z"},
        {"map_multi_stop", "map.multi_stop"},
    };
    for (const Case& c : cases) {
        const auto r = run(action(c.tag), server);
        EXPECT_EQ(r.resultText, QStringLiteral("ran ") + c.tool) << c.tag;
        EXPECT_FALSE(r.isError) << c.tag;
        EXPECT_EQ(r.actionName, c.tag);
        EXPECT_EQ(r.action, action(c.tag));
    }
    // Near misses: a mere prefix, another case, and dotted names, refused even though
    // card.append_text is registered under exactly that name.
    for (const char* tag : {"nosuch", "card_append", "Ping", "card.append_text", "search.files", ""}) {
        const auto r = run(action(tag), server);
        EXPECT_EQ(r, (InlineDSLDispatchResult{tag,
                                              QStringLiteral("Unknown action: ") + tag +
                                                  ". Check the action signature in the system prompt.",
                                              true, action(tag)}));
    }
    EXPECT_EQ(rec.calls.size(), std::size(cases));  // unknown actions ran nothing
}

TEST(InlineDSLDispatcher, FirstUnderscoreRuleWinsOverRegistryOrder) {
    Recorder rec;
    MCPServer server;
    server.registerTool(recordingTool("a_b.c", &rec));  // maps to a_b_c as well, registered first
    server.registerTool(recordingTool("a.b_c", &rec));
    // Both tools map to a_b_c, but replacing the first underscore gives a.b_c, so the later
    // registration is taken.
    EXPECT_EQ(run(action("a_b_c"), server).resultText, "ran a.b_c");
    // Without a first-underscore match the registry's order decides.
    MCPServer other;
    // The first-underscore name would be q.r_s, which neither tool has, so the earlier
    // registration runs.
    other.registerTool(recordingTool("q_r.s", &rec));
    other.registerTool(recordingTool("q.r.s", &rec));
    EXPECT_EQ(run(action("q_r_s"), other).resultText, "ran q_r.s");
}

TEST(InlineDSLDispatcher, SendsEveryArgumentAsAStringWithChildrenWinning) {
    Recorder rec;
    MCPServer server;
    server.registerTool(recordingTool("card.list_recent", &rec));
    // The title comes both as attribute and as child; 10, true and 1.5 look like JSON literals but
    // have to arrive as text.
    const auto r = run(action("card_list_recent", {{"limit", "10"}, {"flag", "true"}, {"title", "attr"}, {"n", "1.5"}},
                              {{"title", "child"}, {"text", "x < y & \"z\""}}),
                       server);
    EXPECT_FALSE(r.isError);
    ASSERT_EQ(rec.args.size(), 1);
    const QJsonObject expected{{"limit", "10"},  {"flag", "true"},
                               {"title", "child"}, {"n", "1.5"},
                               {"text", "x < y & \"z\""}};
    EXPECT_EQ(rec.args[0], expected);
    for (const QString& key : rec.args[0].keys()) EXPECT_TRUE(rec.args[0].value(key).isString()) << key.toStdString();
}

TEST(InlineDSLDispatcher, ToolFailuresBecomeErrorResults) {
    MCPServer server;
    server.registerTool({"card.read", "d", "{}", [](QJsonObject a) -> QCoro::Task<QString> {
                             if (!a.contains("card_id")) throw MCPError::transportError("missing argument: card_id");
                             co_return QStringLiteral("{\"id\":\"1\"}");
                         }});
    // Sleeping first makes the exception surface after the coroutine was suspended and resumed,
    // not during the initial call.
    server.registerTool({"boom", "d", "{}", [](QJsonObject) -> QCoro::Task<QString> {
                             co_await QCoro::sleepFor(1ms);
                             throw std::runtime_error("exploded");
                         }});
    EXPECT_EQ(run(action("card_read"), server),
              (InlineDSLDispatchResult{"card_read", "missing argument: card_id", true, action("card_read")}));
    EXPECT_EQ(run(action("card_read", {{"card_id", "1"}}), server).resultText, "{\"id\":\"1\"}");
    EXPECT_EQ(run(action("boom"), server),
              (InlineDSLDispatchResult{"boom", "exploded", true, action("boom")}));
}

TEST(InlineDSLDispatcher, DispatchAllRunsOneAfterAnotherAndKeepsGoing) {
    MCPServer server;
    int running = 0;
    int maxRunning = 0;
    QStringList order;
    server.registerTool({"step", "d", "{}", [&](QJsonObject a) -> QCoro::Task<QString> {
                             ++running;
                             maxRunning = std::max(maxRunning, running);
                             order << a.value("n").toString() + "<";
                             co_await QCoro::sleepFor(3ms);
                             order << a.value("n").toString() + ">";
                             // Has to come before the throw: if step 2 left running at 1, step 3
                             // would raise it to 2 and look like an overlap.
                             --running;
                             if (a.value("n").toString() == "2") throw MCPError::transportError("second failed");
                             co_return a.value("n").toString();
                         }});
    // A failing call and an unknown name sit in the middle, so the last step shows that neither
    // stops the list. Results keep the order of the actions, one for each.
    const QList<DSLAction> actions{action("step", {{"n", "1"}}), action("step", {{"n", "2"}}),
                                   action("nosuch"), action("step", {{"n", "3"}})};
    const auto results = QCoro::waitFor(InlineDSLDispatcher::dispatchAll(actions, server));
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[0], (InlineDSLDispatchResult{"step", "1", false, actions[0]}));
    EXPECT_EQ(results[1], (InlineDSLDispatchResult{"step", "second failed", true, actions[1]}));
    EXPECT_TRUE(results[2].isError);
    EXPECT_EQ(results[3], (InlineDSLDispatchResult{"step", "3", false, actions[3]}));
    EXPECT_EQ(maxRunning, 1);
    EXPECT_EQ(order, (QStringList{"1<", "1>", "2<", "2>", "3<", "3>"}));

    EXPECT_TRUE(QCoro::waitFor(InlineDSLDispatcher::dispatchAll({}, server)).isEmpty());
}

TEST(InlineDSLDispatcher, RunsWhatTheParserFound) {
    Recorder rec;
    MCPServer server;
    server.registerTool(recordingTool("card.create", &rec));
    // The leading prose yields no action. Entity and CDATA are resolved by the parser, so the tool
    // gets plain text.
    const auto actions = InlineDSLParser::parse(
        "Creating.\n<qn:card_create folder_id=\"f1\"><title>A &amp; B</title><text><![CDATA[x < y]]></text></qn:card_create>");
    const auto results = QCoro::waitFor(InlineDSLDispatcher::dispatchAll(actions, server));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].resultText, "ran card.create");
    ASSERT_EQ(rec.args.size(), 1);
    EXPECT_EQ(rec.args[0], (QJsonObject{{"folder_id", "f1"}, {"title", "A & B"}, {"text", "x < y"}}));
}

TEST(InlineDSLDispatchResult, RendersItselfForTheModel) {
    struct Case {
        InlineDSLDispatchResult result;
        QString xml;
    };
    // Success text goes in verbatim. Error text is wrapped in an error element with ampersands and
    // angle brackets escaped and quotes left alone; an ampersand that already starts an entity is
    // escaped again.
    const Case cases[] = {
        {{"card_read", "a<b & c", false, {}}, R"(<qn:action_result for="card_read">a<b & c</qn:action_result>)"},
        {{"card_read", "a<b & c", true, {}},
         R"(<qn:action_result for="card_read"><error>a&lt;b &amp; c</error></qn:action_result>)"},
        {{"x", "&lt; \"q\" 'a' >", true, {}},
         R"(<qn:action_result for="x"><error>&amp;lt; "q" 'a' &gt;</error></qn:action_result>)"},
        {{"x", "", false, {}}, R"(<qn:action_result for="x"></qn:action_result>)"},
        {{"a\"b", "{\"k\":\"v\"}", false, {}}, R"(<qn:action_result for="a"b">{"k":"v"}</qn:action_result>)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result.actionResultXML(), c.xml);
}

}  // namespace
}  // namespace qn
