/*
 * Checks the JSON body AnthropicBackend builds from a history, a spell, a tool list and a leading
 * system text, and the address the backend picks. The body tests call buildAnthropicRequest
 * directly, without a server, and compare JSON values, so key order and spacing play no part.
 * Small helpers make the spells, user messages and expected JSON. The endpoint test changes an
 * environment variable of the whole process and removes it at the end.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "agent/providers/AnthropicBackend.h"

namespace qn {
namespace {

using Role = AgentMessage::Role;

// Without a prompt the spell adds nothing to the system text, which lets the other tests ignore
// that field.
Spell spellWith(const QString& model, const QString& prompt = QString()) {
    Spell s;
    s.id = "test";
    s.name = "test";
    s.model = model;
    s.systemPrompt = prompt;
    return s;
}

AgentMessage user(const QString& text) { return AgentMessage(Role::user, text, std::nullopt, std::nullopt); }

// Text that does not parse comes back as an empty object, not as an error. A typing mistake in an
// expected literal therefore shows up as a mismatch with {}.
QJsonValue parse(const char* json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

QJsonObject ephemeral() { return QJsonObject{{"type", "ephemeral"}}; }

// Follows the spell's model text into the request and checks when the "thinking" field goes with
// it.
TEST(AnthropicRequest, ModelAndThinking) {
    struct Case {
        QString spellModel;
        QString sentModel;
        bool thinking;
    };
    // Only the part up to the first "/" is dropped, so "openrouter/anthropic/claude-sonnet-4"
    // still sends "anthropic/claude-sonnet-4". Thinking is expected for the Opus and Sonnet 4
    // names whatever their letter case, but not for Haiku or for "claude-3-5-sonnet-latest",
    // although that one also contains "sonnet".
    const QList<Case> cases = {
        {"anthropic/claude-sonnet-4-6", "claude-sonnet-4-6", true},
        {"claude-opus-4-7", "claude-opus-4-7", true},
        {"anthropic/Claude-OPUS-4-1", "Claude-OPUS-4-1", true},
        {"claude-haiku-4-5-20251001", "claude-haiku-4-5-20251001", false},
        {"claude-3-5-sonnet-latest", "claude-3-5-sonnet-latest", false},
        // The provider part is dropped whatever it is.
        {"openrouter/anthropic/claude-sonnet-4", "anthropic/claude-sonnet-4", true},
        // Not a model text at all: sent unchanged.
        {"", "", false},
        {"/", "/", false},
    };
    for (const Case& c : cases) {
        const QJsonObject body = AnthropicBackend::buildAnthropicRequest({user("hi")}, spellWith(c.spellModel), {}, "ID");
        EXPECT_EQ(body.value("model").toString(), c.sentModel) << c.spellModel.toStdString();
        EXPECT_EQ(body.value("max_tokens").toInt(), 4096);
        EXPECT_EQ(body.value("stream"), QJsonValue(true));
        if (c.thinking) {
            EXPECT_EQ(body.value("thinking").toObject(), QJsonObject({{"type", "adaptive"}}));
        } else {
            EXPECT_FALSE(body.contains("thinking")) << c.spellModel.toStdString();
        }
        // With no tools passed the key is missing altogether. An empty array is sent only when
        // tools were passed and none was usable, as the tools test shows.
        EXPECT_FALSE(body.contains("tools"));
        for (const char* absent : {"tool_choice", "temperature", "stop_sequences", "metadata"}) {
            EXPECT_FALSE(body.contains(absent));
        }
    }
}

TEST(AnthropicRequest, SystemPrompt) {
    const QJsonObject both =
        AnthropicBackend::buildAnthropicRequest({user("hi")}, spellWith("claude-haiku-4-5", "Be brief."), {}, "ID");
    // The leading text and the spell's prompt are joined by a blank line into a single block,
    // which carries the caching mark.
    EXPECT_EQ(both.value("system").toArray(),
              QJsonArray({QJsonObject{{"type", "text"}, {"text", "ID\n\nBe brief."}, {"cache_control", ephemeral()}}}));

    const QJsonObject spellOnly =
        AnthropicBackend::buildAnthropicRequest({user("hi")}, spellWith("claude-haiku-4-5", "Be brief."), {}, "");
    // With an empty leading text the prompt stands alone, without the blank line in front.
    EXPECT_EQ(spellOnly.value("system").toArray().at(0).toObject().value("text").toString(), "Be brief.");

    const QJsonObject none = AnthropicBackend::buildAnthropicRequest({user("hi")}, spellWith("claude-haiku-4-5"), {}, "");
    // When both texts are empty the key is left out, not sent as an empty array or an empty block.
    EXPECT_FALSE(none.contains("system"));
}

TEST(AnthropicRequest, ToolsSortedRenamedAndBadSchemasLeftOut) {
    // Six tools go in out of order and four come out. "card.broken" is dropped because its schema
    // is not JSON, "card.array" because its schema is not an object. The two "a.first" entries
    // have equal names and must keep their given order, so the sort has to be stable and must not
    // merge duplicates.
    const QList<AgentTool> tools = {
        AgentTool("map.multi_stop", "Route", R"({"type":"object","properties":{"stops":{"type":"array"}}})"),
        AgentTool("card.append_text", "", R"({"type":"object"})"),
        AgentTool("card.broken", "bad", "{not json"),
        AgentTool("card.array", "array schema", "[1,2]"),
        AgentTool("a.first", "same name, first", R"({"n":1})"),
        AgentTool("a.first", "same name, second", R"({"n":2})"),
    };
    const QJsonObject body = AnthropicBackend::buildAnthropicRequest({user("hi")}, spellWith("claude-haiku-4-5"), tools, "");
    const QJsonArray expected = {
        QJsonObject{{"name", "a__first"}, {"description", "same name, first"}, {"input_schema", parse(R"({"n":1})")}},
        QJsonObject{{"name", "a__first"}, {"description", "same name, second"}, {"input_schema", parse(R"({"n":2})")}},
        QJsonObject{{"name", "card__append_text"}, {"description", ""}, {"input_schema", parse(R"({"type":"object"})")}},
        QJsonObject{{"name", "map__multi_stop"},
                    {"description", "Route"},
                    {"input_schema", parse(R"({"type":"object","properties":{"stops":{"type":"array"}}})")}},
    };
    EXPECT_EQ(body.value("tools").toArray(), expected);

    // The empty schema text is not JSON either, so the only tool is dropped, yet "tools" stays in
    // the body as an empty array.
    const QJsonObject allBad = AnthropicBackend::buildAnthropicRequest(
        {user("hi")}, spellWith("claude-haiku-4-5"), {AgentTool("x.y", "", "")}, "");
    ASSERT_TRUE(allBad.contains("tools"));
    EXPECT_EQ(allBad.value("tools").toArray(), QJsonArray());
}

// Runs one conversation through each kind of message and compares the whole array, so an extra
// field or a mark in the wrong place fails the test.
TEST(AnthropicRequest, MessagesEncodedAndLastOneMarkedForCaching) {
    // The arguments are JSON text. Empty or broken text is sent as {}, while "[1]" goes through as
    // an array, unlike a tool schema, where an array leads to the tool being dropped.
    const QList<ToolCallRequest> calls = {
        ToolCallRequest("toolu_1", "card.append_text", R"({"text":"x"})"),
        ToolCallRequest("toolu_2", "card.list", ""),
        ToolCallRequest("toolu_3", "map.multi_stop", "{broken"),
        ToolCallRequest("toolu_4", "odd.array", "[1]"),
    };
    // An assistant message with empty text gets no text block, only its calls, and one with an
    // empty call list is sent as a plain string. Each tool result becomes a user message of its
    // own, even when two follow each other, and a result without a call id is sent with an empty
    // one.
    const QList<AgentMessage> history = {
        user("Add x"),
        AgentMessage(Role::assistant, "", std::nullopt, calls),
        AgentMessage(Role::tool, "ok", QString("toolu_1"), std::nullopt),
        AgentMessage(Role::tool, "3 cards", QString("toolu_2"), std::nullopt),
        AgentMessage(Role::tool, "no id", std::nullopt, std::nullopt),
        AgentMessage(Role::assistant, "Done.", std::nullopt, QList<ToolCallRequest>{}),
        AgentMessage(Role::assistant, "With a call.", std::nullopt, QList<ToolCallRequest>{calls[0]}),
        AgentMessage(Role::tool, "last result", QString("toolu_1"), std::nullopt),
    };
    // No tools are offered here, yet "card.append_text" in the history still goes out as
    // "card__append_text": past calls do not need their tool in the current list.
    const QJsonObject body = AnthropicBackend::buildAnthropicRequest(history, spellWith("claude-haiku-4-5"), {}, "");
    // The mark appears only in the final tool result. The earlier result for "toolu_1" has the
    // same shape without it.
    const QJsonValue expected = parse(R"([
        {"role":"user","content":"Add x"},
        {"role":"assistant","content":[
            {"type":"tool_use","id":"toolu_1","name":"card__append_text","input":{"text":"x"}},
            {"type":"tool_use","id":"toolu_2","name":"card__list","input":{}},
            {"type":"tool_use","id":"toolu_3","name":"map__multi_stop","input":{}},
            {"type":"tool_use","id":"toolu_4","name":"odd__array","input":[1]}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"ok"}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_2","content":"3 cards"}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"","content":"no id"}]},
        {"role":"assistant","content":"Done."},
        {"role":"assistant","content":[
            {"type":"text","text":"With a call."},
            {"type":"tool_use","id":"toolu_1","name":"card__append_text","input":{"text":"x"}}]},
        {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"last result",
                                   "cache_control":{"type":"ephemeral"}}]}
    ])");
    // On a mismatch the actual messages are printed as JSON.
    EXPECT_EQ(QJsonValue(body.value("messages").toArray()), expected)
        << QJsonDocument(body.value("messages").toArray()).toJson().toStdString();
}

// The mark sits on a content block, so a last message that would be a plain string is expected as
// an array with one text block, even when its text is empty. A last message made of tool calls
// carries the mark on the call.
TEST(AnthropicRequest, CachingMarkOnEachKindOfLastMessage) {
    struct Case {
        const char* name;
        QList<AgentMessage> history;
        const char* lastMessage;
    };
    const QList<Case> cases = {
        {"user text", {user("one"), user("two")},
         R"({"role":"user","content":[{"type":"text","text":"two","cache_control":{"type":"ephemeral"}}]})"},
        {"assistant text", {user("one"), AgentMessage(Role::assistant, "reply", std::nullopt, std::nullopt)},
         R"({"role":"assistant","content":[{"type":"text","text":"reply","cache_control":{"type":"ephemeral"}}]})"},
        {"assistant tool use",
         {AgentMessage(Role::assistant, "", std::nullopt, QList<ToolCallRequest>{ToolCallRequest("t", "a.b", "{}")})},
         R"({"role":"assistant","content":[{"type":"tool_use","id":"t","name":"a__b","input":{},"cache_control":{"type":"ephemeral"}}]})"},
        {"empty user text", {user("")},
         R"({"role":"user","content":[{"type":"text","text":"","cache_control":{"type":"ephemeral"}}]})"},
    };
    for (const Case& c : cases) {
        const QJsonObject body = AnthropicBackend::buildAnthropicRequest(c.history, spellWith("claude-haiku-4-5"), {}, "");
        const QJsonArray messages = body.value("messages").toArray();
        // Stops the test if messages were lost or added, because last() below needs a non-empty
        // array.
        ASSERT_EQ(messages.size(), c.history.size()) << c.name;
        EXPECT_EQ(QJsonValue(messages.last()), parse(c.lastMessage)) << c.name;
        // Only the last message is touched.
        for (qsizetype i = 0; i + 1 < messages.size(); ++i) {
            // The loop ends before the last message, and for a history of one message it does not
            // run at all. Searching the serialized text finds the mark at whatever depth it sits.
            EXPECT_FALSE(QJsonDocument(messages.at(i).toObject()).toJson().contains("cache_control")) << c.name;
        }
    }
    // With no history there is no message to mark; the key stays, holding an empty array.
    const QJsonObject empty = AnthropicBackend::buildAnthropicRequest({}, spellWith("claude-haiku-4-5"), {}, "");
    EXPECT_EQ(empty.value("messages").toArray(), QJsonArray());
}

// An address given to the constructor wins over the environment variable, which wins over the
// built-in default. In each case the path "/v1/messages" is added.
TEST(AnthropicRequest, EndpointFromConstructorEnvironmentOrDefault) {
    // A value inherited from the shell that runs the tests would otherwise replace the default
    // expected next.
    qunsetenv("ANTHROPIC_BASE_URL");
    EXPECT_EQ(AnthropicBackend("k").endpoint(), QUrl("https://api.anthropic.com/v1/messages"));
    qputenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:9/proxy/");
    // The trailing slash of "/proxy/" must not lead to "/proxy//v1/messages", and the base's own
    // path is kept.
    EXPECT_EQ(AnthropicBackend("k").endpoint(), QUrl("http://127.0.0.1:9/proxy/v1/messages"));
    // The variable still points to port 9 here, so port 7 shows that the constructor's address
    // takes precedence.
    EXPECT_EQ(AnthropicBackend("k", QUrl("http://127.0.0.1:7")).endpoint(), QUrl("http://127.0.0.1:7/v1/messages"));
    // A variable that is set but empty counts as not set and leads back to the default.
    qputenv("ANTHROPIC_BASE_URL", "");
    EXPECT_EQ(AnthropicBackend("k").endpoint(), QUrl("https://api.anthropic.com/v1/messages"));
    // The environment belongs to the process, so a value left behind would reach tests that run
    // after this one.
    qunsetenv("ANTHROPIC_BASE_URL");
}

}  // namespace
}  // namespace qn
