// The MCP server's replies, line by line, over a small registry and the real one.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/headless/HeadlessMCPServe.h"
#include "app/toolserver/AppMCPServer.h"
#include "blocks/Block.h"
#include "core/Error.h"
#include "store/AppDatabase.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

// Sends JSON-RPC request lines to HeadlessMCPServe and checks whether an answer comes and what it
// holds. Requests go through replyTo where the parsed object is enough; tests that depend on exact
// bytes await HeadlessMCPServe::reply themselves. The Silent and Call tables feed the two
// parameterised suites, for lines that get no answer and for tool calls. The cut head of an
// oversized line and the queue of waiting requests are exercised directly, without a registry.
// smallRegistry holds one tool that works and one whose schema and handler both fail.
MCPServer smallRegistry() {
    MCPServer server;
    server.registerTool({QStringLiteral("echo"), QStringLiteral("Echoes its arguments."),
                         QByteArrayLiteral(R"({"type":"object","properties":{"x":{"type":"string"}}})"),
                         [](QJsonObject args) -> QCoro::Task<QString> {
                             co_return QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
                         }});
    // The handler contains no co_await or co_return, so it is a plain function: the Error leaves
    // the call itself, before a task exists to carry it. The server has to catch it at that point
    // too, which the tool_that_throws case relies on.
    server.registerTool({QStringLiteral("broken.schema"), QStringLiteral("Schema that does not parse."),
                         QByteArrayLiteral("{not json"),
                         [](QJsonObject) -> QCoro::Task<QString> { throw Error(QStringLiteral("missing argument: x")); }});
    return server;
}

// Gives nullopt when the server stays silent. The checks inside are non-fatal, so a reply that is
// not an object is reported and then comes back as an empty object.
std::optional<QJsonObject> replyTo(const MCPServer& registry, const QByteArray& line) {
    const std::optional<QByteArray> bytes = test::awaitTask(HeadlessMCPServe::reply(registry, line));
    if (!bytes) return std::nullopt;
    EXPECT_FALSE(bytes->contains('\n')) << "a reply is one line";
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    EXPECT_TRUE(doc.isObject()) << bytes->constData();
    return doc.object();
}

struct Silent {
    const char* name;
    QByteArray line;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Silent. Without it the parameter would be printed as raw bytes.
void PrintTo(const Silent& c, std::ostream* os) { *os << c.name; }


class SilentLines : public ::testing::TestWithParam<Silent> {};

TEST_P(SilentLines, GetNoReply) {
    EXPECT_EQ(replyTo(smallRegistry(), GetParam().line), std::nullopt);
}

// An id alone does not earn an answer: truncated_object shows its id yet fails to parse, and
// initialized_with_id is a notification by its method. The raw_control_character row is an
// ordinary string literal, so its \t is a real tab byte in the JSON, unlike the raw literals,
// which send the backslash. Row names must be unique and made of letters, digits and underscores,
// since GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Table, SilentLines,
    ::testing::Values(Silent{"empty", ""}, Silent{"blanks", "   \t "}, Silent{"word", "hello"},
                      Silent{"array", "[1,2]"}, Silent{"number", "42"}, Silent{"string", "\"tools/list\""},
                      Silent{"truncated_object", R"({"jsonrpc":"2.0","id":1,"method":"tools/li)"},
                      Silent{"deep_nesting", QByteArray(100000, '[')},
                      Silent{"initialized_notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
                      Silent{"initialized_with_id", R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})"},
                      Silent{"unknown_without_id", R"({"jsonrpc":"2.0","method":"resources/list"})"},
                      Silent{"method_not_a_string_without_id", R"({"method":5})"},
                      Silent{"ping_notification", R"({"jsonrpc":"2.0","method":"ping"})"},
                      // Text the parser would quietly repair is not JSON and is not acted on.
                      Silent{"unknown_escape", R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"x":"a\qb"}}})"},
                      Silent{"raw_control_character", "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"x\":\"a\tb\"}}}"},
                      Silent{"lone_surrogate", R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"x":"\ud800"}}})"},
                      Silent{"bare_decimal_point", R"({"id":.5,"method":"tools/list"})"},
                      Silent{"deep_params_without_id", R"({"method":"tools/call","params":)" + QByteArray(2000, '[') + QByteArray(2000, ']') + "}"}),
    [](const ::testing::TestParamInfo<Silent>& tested) { return std::string(tested.param.name); });

TEST(HeadlessReply, InitializeAnswersTheFixedServerInfo) {
    const auto reply = replyTo(smallRegistry(), R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("jsonrpc").toString(), "2.0");
    EXPECT_EQ(reply->value("id").toInteger(), 1);
    const QJsonObject result = reply->value("result").toObject();
    EXPECT_EQ(result.value("protocolVersion").toString(), "2024-11-05");
    EXPECT_EQ(result.value("capabilities").toObject(), (QJsonObject{{"tools", QJsonObject()}}));
    EXPECT_EQ(result.value("serverInfo").toObject(), (QJsonObject{{"name", "orvex-note"}, {"version", "0.7.0"}}));
}

TEST(HeadlessReply, IdsComeBackAsSentAndOnlyWhenSent) {
    const MCPServer registry = smallRegistry();
    for (const QByteArray& id : {QByteArray("\"abc\""), QByteArray("9007199254740993"), QByteArray("{\"k\":[1]}"),
                                 QByteArray("null")}) {
        const auto reply = replyTo(registry, R"({"id":)" + id + R"(,"method":"tools/list"})");
        ASSERT_TRUE(reply);
        // An id of null counts as sent and has to appear in the reply, unlike the request without
        // an id below.
        ASSERT_TRUE(reply->contains("id"));
        // The id is wrapped in an array because QJsonDocument::fromJson takes only an object or
        // array at the top level. Both sides pass through the same parser, so a rounding common to
        // both would go unseen here.
        EXPECT_EQ(QJsonDocument::fromJson("[" + id + "]").array().at(0), reply->value("id")) << id.constData();
    }
    const auto noId = replyTo(registry, R"({"method":"tools/list"})");
    ASSERT_TRUE(noId);
    EXPECT_FALSE(noId->contains("id"));
    EXPECT_TRUE(noId->contains("result"));
}

TEST(HeadlessReply, IdsAreEchoedByteForByteEvenWhereAParserWouldRoundThem) {
    const MCPServer registry = smallRegistry();
    for (const QByteArray& id : {QByteArray("9007199254740993"), QByteArray("18446744073709551617"),
                                 QByteArray("-18446744073709551617"), QByteArray("123456789012345678901234567890"),
                                 QByteArray("1.50"), QByteArray("\"caf\\u00e9\""), QByteArray("0")}) {
        for (const QByteArray& method : {QByteArray("tools/list"), QByteArray("nope"), QByteArray("ping")}) {
            const std::optional<QByteArray> bytes = test::awaitTask(
                HeadlessMCPServe::reply(registry, R"({"jsonrpc":"2.0","id": )" + id + R"( ,"method":")" + method + "\"}"));
            ASSERT_TRUE(bytes) << id.constData();
            // The request puts blanks around the id and the reply must not, so the blanks are not
            // part of what is copied. The comma closes the match: for the id 0 a reply with 0.0
            // would fail.
            EXPECT_TRUE(bytes->contains(R"("id":)" + id + ",")) << bytes->constData();
            EXPECT_TRUE(QJsonDocument::fromJson(*bytes).isObject()) << bytes->constData();
        }
    }
}

TEST(HeadlessReply, PingIsAnsweredWithAnEmptyResult) {
    const std::optional<QByteArray> bytes =
        test::awaitTask(HeadlessMCPServe::reply(smallRegistry(), R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(QJsonDocument::fromJson(*bytes).object(),
              (QJsonObject{{"jsonrpc", "2.0"}, {"id", "p-1"}, {"result", QJsonObject()}}));
}

// Lines the parser cannot take whole still get an answer for their id, so that the
// client does not wait for ever.
TEST(HeadlessReply, TooDeepOrTooLongRequestsGetAnErrorForTheirId) {
    // 1100 levels is past the 1024 at which QJsonDocument stops parsing.
    const QByteArray deep = QByteArray(1100, '[') + QByteArray(1100, ']');
    // The id stands before the deep value in the first line and after it in the second, so it has
    // to be found by skipping over the nested arrays.
    for (const QByteArray& line :
         {R"({"jsonrpc":"2.0","id":41,"method":"tools/call","params":{"name":"echo","arguments":{"x":)" + deep + "}}}",
          R"({"jsonrpc":"2.0","method":"tools/call","params":)" + deep + R"(,"id":41})"}) {
        const auto reply = replyTo(smallRegistry(), line);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("id").toInteger(), 41);
        EXPECT_EQ(reply->value("error").toObject().value("code").toInteger(), -32700);
    }

    const QByteArray head = R"({"jsonrpc":"2.0","id":"big-1","method":"tools/call","params":{"name":"echo","arguments":{"x":"xxxx)";
    const std::optional<QByteArray> answer = HeadlessMCPServe::oversizedReply(head);
    ASSERT_TRUE(answer);
    const QJsonObject error = QJsonDocument::fromJson(*answer).object();
    EXPECT_EQ(error.value("id").toString(), "big-1");
    EXPECT_EQ(error.value("error").toObject().value("code").toInteger(), -32600);
    // No id before the cut, or an id cut in the middle: nothing to answer.
    EXPECT_EQ(HeadlessMCPServe::oversizedReply(R"({"method":"tools/call","params":{"x":"xx)"), std::nullopt);
    // This id lies inside params, so it is not the request's own.
    EXPECT_EQ(HeadlessMCPServe::oversizedReply(R"({"params":{"id":1,"x":"xx)"), std::nullopt);
    // Nothing follows 12345 before the cut, so the full id could have been 123456; answering 12345
    // might name another request.
    EXPECT_EQ(HeadlessMCPServe::oversizedReply(R"({"method":"x","id":12345)"), std::nullopt);
}

// A text that starts with U+FEFF keeps it, written raw or as an escape.
TEST(HeadlessReply, ATextStartingWithAByteOrderMarkKeepsIt) {
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.filePath("db.sqlite"));
    const MCPServer registry = AppMCPServer::build(db, SpellTierStore(dir.path()), AppMCPCallbacks{});
    const QString bom(QChar(0xFEFF));
    // The first spelling is six ASCII characters that the JSON parser decodes, the second the
    // three UTF-8 bytes themselves. QString::fromUtf8 drops a leading byte order mark, so a text
    // converted on its own that way would lose it.
    for (const QByteArray& written : {QByteArray("\\ufeff"), QByteArray("\xEF\xBB\xBF")}) {
        const auto reply = replyTo(registry, R"({"id":1,"method":"tools/call","params":{"name":"card.create","arguments":{"title":")" +
                                                 written + R"(Title","text":")" + written + R"(Body"}}})");
        ASSERT_TRUE(reply);
        // The tool's result is JSON text inside a JSON string, so it is parsed a second time to
        // reach the new card's id.
        const QString id = QJsonDocument::fromJson(reply->value("result").toObject().value("content").toArray().at(0)
                                                        .toObject().value("text").toString().toUtf8())
                               .object().value("id").toString();
        ASSERT_FALSE(id.isEmpty());
        const auto card = db->fetchCard(id);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->title, bom + "Title");
        const QList<Block> body = blocks(card->bodyJSON);
        ASSERT_EQ(body.size(), 1);
        EXPECT_EQ(body.at(0).data.textValue(), bom + "Body");
    }
}

// A cancellation drops the request it names while that still waits; nothing else.
TEST(HeadlessReply, ACancellationDropsTheWaitingRequestItNames) {
    auto entry = [](const QByteArray& bytes) { return LineReader::Entry{bytes, 0}; };
    HeadlessMCPServe::RequestQueue queue;
    queue.add(entry(R"({"id":1,"method":"tools/list"})"));
    queue.add(entry(R"({"id":"two","method":"tools/list"})"));
    queue.add(entry(R"({"id":18446744073709551617,"method":"tools/list"})"));
    queue.add(entry(R"({"id":4,"method":"tools/list"})"));
    queue.add(entry(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"two","reason":"x"}})"));
    queue.add(entry(R"({"method":"notifications/cancelled","params":{"requestId":18446744073709551617}})"));
    // Not waiting (any more, or yet): nothing happens.
    queue.add(entry(R"({"method":"notifications/cancelled","params":{"requestId":99}})"));
    // A cancellation is not remembered: the request with id 5 arrives after it and is kept.
    queue.add(entry(R"({"method":"notifications/cancelled","params":{"requestId":5}})"));
    queue.add(entry(R"({"id":5,"method":"tools/list"})"));
    QList<QByteArray> order;
    while (!queue.isEmpty()) order << queue.take().bytes;
    // Nine entries went in and two requests were dropped, which leaves seven. The four
    // cancellations stay in the queue themselves, at places 2 to 5, so request 5 comes out at
    // place 6.
    ASSERT_EQ(order.size(), 7);
    EXPECT_EQ(order.at(0), R"({"id":1,"method":"tools/list"})");
    EXPECT_EQ(order.at(1), R"({"id":4,"method":"tools/list"})");
    EXPECT_EQ(order.at(6), R"({"id":5,"method":"tools/list"})");
}

TEST(HeadlessReply, UnknownMethodWithIdIsMethodNotFound) {
    // An id of null is still an id and is answered. A missing method and one that is an array are
    // reported like an unknown name, and names are matched with case, so Tools/List is not
    // tools/list.
    for (const QByteArray& line : {QByteArray(R"({"id":null,"method":"nope"})"), QByteArray(R"({"id":3})"),
                                   QByteArray(R"({"id":4,"method":["tools/list"]})"),
                                   QByteArray(R"({"id":5,"method":"Tools/List"})")}) {
        const auto reply = replyTo(smallRegistry(), line);
        ASSERT_TRUE(reply) << line.constData();
        EXPECT_TRUE(reply->contains("id"));
        EXPECT_FALSE(reply->contains("result"));
        const QJsonObject error = reply->value("error").toObject();
        EXPECT_TRUE(error.value("code").isDouble());
        EXPECT_EQ(error.value("code").toInteger(), -32601);
        EXPECT_EQ(error.value("message").toString(), "unknown method");
    }
}

TEST(HeadlessReply, ToolListCarriesSchemasAndFallsBackForBrokenOnes) {
    const auto reply = replyTo(smallRegistry(), R"({"id":2,"method":"tools/list"})");
    ASSERT_TRUE(reply);
    const QJsonArray tools = reply->value("result").toObject().value("tools").toArray();
    ASSERT_EQ(tools.size(), 2);
    EXPECT_EQ(tools[0].toObject().value("name").toString(), "echo");
    EXPECT_EQ(tools[0].toObject().value("description").toString(), "Echoes its arguments.");
    EXPECT_EQ(tools[0].toObject().value("inputSchema").toObject().value("properties").toObject().value("x").toObject(),
              (QJsonObject{{"type", "string"}}));
    // A schema that does not parse is replaced by an empty object schema, so the tool stays in the
    // list and the client gets a usable one.
    EXPECT_EQ(tools[1].toObject().value("inputSchema").toObject(),
              (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}}));
}

struct Call {
    const char* name;
    QByteArray line;
    // The expected text. In an error row a star at the end means that only the part before it has
    // to match.
    QString text;
    bool isError;
};
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }


class ToolCalls : public ::testing::TestWithParam<Call> {};

TEST_P(ToolCalls, AnswerAsResults) {
    const auto reply = replyTo(smallRegistry(), GetParam().line);
    ASSERT_TRUE(reply);
    const QJsonObject result = reply->value("result").toObject();
    const QJsonArray content = result.value("content").toArray();
    ASSERT_EQ(content.size(), 1);
    EXPECT_EQ(content[0].toObject().value("type").toString(), "text");
    // chopped(1) removes the star, so "Unknown tool: *" is compared as the prefix "Unknown tool:
    // ". In rows that succeed a star would be literal.
    if (GetParam().isError && GetParam().text.endsWith(QLatin1Char('*'))) {
        EXPECT_TRUE(content[0].toObject().value("text").toString().startsWith(GetParam().text.chopped(1)));
    } else {
        EXPECT_EQ(content[0].toObject().value("text").toString(), GetParam().text);
    }
    // toBool() gives false for a missing member, so the type is checked first; otherwise the
    // successful rows would pass without isError.
    ASSERT_TRUE(result.value("isError").isBool());
    EXPECT_EQ(result.value("isError").toBool(), GetParam().isError);
}

// Arguments that are absent or not an object reach the tool as an empty object; a string holding
// JSON is not unpacked. Without a params object there is no tool name, so the call ends as an
// unknown tool, even when params is the string echo.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolCalls,
    ::testing::Values(
        Call{"with_arguments", R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"x":"a/b"}}})",
             R"({"x":"a/b"})", false},
        Call{"no_arguments", R"({"id":1,"method":"tools/call","params":{"name":"echo"}})", "{}", false},
        Call{"arguments_not_an_object", R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
             "{}", false},
        Call{"arguments_a_string", R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":"{\"x\":1}"}})",
             "{}", false},
        Call{"no_params", R"({"id":1,"method":"tools/call"})", "Unknown tool: *", true},
        Call{"params_not_an_object", R"({"id":1,"method":"tools/call","params":"echo"})", "Unknown tool: *", true},
        Call{"unknown_tool", R"({"id":1,"method":"tools/call","params":{"name":"nope"}})", "Unknown tool: nope", true},
        Call{"tool_that_throws", R"({"id":1,"method":"tools/call","params":{"name":"broken.schema"}})",
             "missing argument: x", true}),
    [](const ::testing::TestParamInfo<Call>& tested) { return std::string(tested.param.name); });

TEST(HeadlessReply, TheRealRegistryListsItsFortyThreeToolsWithObjectSchemas) {
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.filePath("db.sqlite"));
    const MCPServer registry = AppMCPServer::build(db, SpellTierStore(dir.path()), AppMCPCallbacks{});
    const auto reply = replyTo(registry, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ASSERT_TRUE(reply);
    const QJsonArray tools = reply->value("result").toObject().value("tools").toArray();
    // The count is exact: adding or removing a tool has to change it here.
    ASSERT_EQ(tools.size(), 43);
    QStringList names;
    for (const QJsonValue& tool : tools) {
        names.append(tool.toObject().value("name").toString());
        EXPECT_EQ(tool.toObject().value("inputSchema").toObject().value("type").toString(), "object")
            << names.last().toStdString();
    }
    EXPECT_TRUE(names.contains("card.create"));
    EXPECT_TRUE(names.contains("notebook.search"));
}

}  // namespace
}  // namespace qn
