/*
 * Pins both halves of the Responses API support: the JSON body that buildResponsesAPIRequest makes
 * from history, prompt and tools, and the turn that OpenAIResponsesStreamReader builds from server
 * events. The request tests call the builder directly and compare the parsed JSON. The recorded
 * streams go through feedStream, which cuts the bytes into small chunks and passes one payload at
 * a time to read(); result() then gives the finished turn. Where the exact payload matters, the
 * tests call read() themselves. Tool names have dots inside the program and a double underscore on
 * the wire.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "agent/turns/AgentError.h"
#include "agent/providers/OpenAIResponses.h"
#include "OpenAIStreamFeed.h"

namespace qn {
namespace {

// Passed to the readers whose expected calls carry dotted names. The request side takes no such
// table: even "x.y", which is not listed here, goes out as "x__y".
const ToolNameTable kNames(QStringList{"card.append_text", "card.list", "map.multi_stop"});

using test::feedStream;
using test::openAIData;

// The model here has a provider prefix, while the builder gets the bare name as its own argument.
// A body that says "gpt-5" or "o3" therefore shows that the argument was used and not this field.
Spell responsesSpell(const QString& prompt) {
    Spell s;
    s.id = QStringLiteral("t");
    s.model = QStringLiteral("openai/gpt-5");
    s.systemPrompt = prompt;
    return s;
}

// Left out, the tool use id and the calls stay unset, which is a different value from an empty
// string or an empty list.
AgentMessage msg(AgentMessage::Role role, const QString& text, std::optional<QString> toolUseID = std::nullopt,
                 std::optional<QList<ToolCallRequest>> calls = std::nullopt) {
    return AgentMessage(role, text, std::move(toolUseID), std::move(calls));
}

// ---- request body

TEST(OpenAIResponsesRequest, FixedMembersAndNoTokenLimit) {
    const QJsonObject body = buildResponsesAPIRequest({msg(AgentMessage::Role::user, "hi")}, responsesSpell("Be brief."),
                                                      {}, "gpt-5", "You are GPT-5.");
    EXPECT_EQ(body.value("model").toString(), "gpt-5");
    EXPECT_EQ(body.value("stream"), QJsonValue(true));
    // Compares the whole object, so any further member beside "summary" fails the test.
    EXPECT_EQ(body.value("reasoning").toObject(), (QJsonObject{{"summary", "auto"}}));
    EXPECT_FALSE(body.contains("max_tokens"));
    EXPECT_FALSE(body.contains("max_completion_tokens"));
    EXPECT_FALSE(body.contains("max_output_tokens"));
    // An empty tool list leaves the member out instead of sending an empty array.
    EXPECT_FALSE(body.contains("tools"));
    const QJsonArray input = body.value("input").toArray();
    ASSERT_EQ(input.size(), 2);
    // The separate prompt argument comes first, then a blank line, then the spell's own prompt,
    // all in one system item ahead of the history.
    EXPECT_EQ(input[0].toObject(), (QJsonObject{{"role", "system"}, {"content", "You are GPT-5.\n\nBe brief."}}));
    EXPECT_EQ(input[1].toObject(), (QJsonObject{{"role", "user"}, {"content", "hi"}}));

    const QJsonArray bare =
        buildResponsesAPIRequest({msg(AgentMessage::Role::user, "hi")}, responsesSpell({}), {}, "o3", {})
            .value("input")
            .toArray();
    ASSERT_EQ(bare.size(), 1) << "no system item when the composed prompt is empty";
}

TEST(OpenAIResponsesRequest, HistoryBecomesInputItemsInOrder) {
    // The first arguments are JSON with prose after it, the second a single byte that can't occur
    // in UTF-8. Only the second may be replaced.
    const QList<ToolCallRequest> calls = {
        ToolCallRequest("call_1", "card.append_text", "{\"text\":\"x\"} plus prose"),
        ToolCallRequest("call_2", "map.multi_stop", QByteArray("\xff")),
    };
    // Six messages become seven items: one for the user, three for the assistant text with its two
    // calls, one for each tool result, none for the empty assistant message and one for the last
    // call.
    const QList<AgentMessage> history = {
        msg(AgentMessage::Role::user, "go"),
        msg(AgentMessage::Role::assistant, "On it.", std::nullopt, calls),
        msg(AgentMessage::Role::tool, "ok 1", QString("call_1")),
        msg(AgentMessage::Role::tool, "ok 2", std::nullopt),
        msg(AgentMessage::Role::assistant, "", std::nullopt, std::nullopt),  // contributes nothing
        msg(AgentMessage::Role::assistant, "", std::nullopt, QList<ToolCallRequest>{ToolCallRequest("c3", "x.y", "{}")}),
    };
    const QJsonArray input =
        buildResponsesAPIRequest(history, responsesSpell({}), {}, "gpt-5", {}).value("input").toArray();
    // Text comes before the calls of the same message, and a message with calls but no text gives
    // no content item. A tool result without an id keeps its place with an empty call_id.
    const QList<QJsonObject> expected = {
        {{"role", "user"}, {"content", "go"}},
        {{"role", "assistant"}, {"content", "On it."}},
        // Wire-safe names and arguments as stored (not sanitised); bytes that are not UTF-8 become "{}".
        {{"type", "function_call"}, {"call_id", "call_1"}, {"name", "card__append_text"},
         {"arguments", "{\"text\":\"x\"} plus prose"}},
        {{"type", "function_call"}, {"call_id", "call_2"}, {"name", "map__multi_stop"}, {"arguments", "{}"}},
        {{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "ok 1"}},
        {{"type", "function_call_output"}, {"call_id", ""}, {"output", "ok 2"}},
        {{"type", "function_call"}, {"call_id", "c3"}, {"name", "x__y"}, {"arguments", "{}"}},
    };
    // The loop below runs over the expected items only, so surplus input items would go unnoticed
    // without this check.
    ASSERT_EQ(input.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) EXPECT_EQ(input[i].toObject(), expected[i]) << i;
}

TEST(OpenAIResponsesRequest, ToolsInGivenOrderWireSafeWithEmptyParametersWhenUnusable) {
    // The names are not in alphabetical order, so a builder that sorted them would fail. The
    // second schema doesn't parse; the third parses but is an array.
    const QList<AgentTool> tools = {
        AgentTool("map.multi_stop", "route", R"({"type":"object"})"),
        AgentTool("card.append_text", "", "not json"),
        AgentTool("a.b", "arr", "[1]"),
    };
    const QJsonArray wire =
        buildResponsesAPIRequest({msg(AgentMessage::Role::user, "x")}, responsesSpell({}), tools, "gpt-5", {})
            .value("tools")
            .toArray();
    ASSERT_EQ(wire.size(), 3);
    EXPECT_EQ(wire[0].toObject(), (QJsonObject{{"type", "function"},
                                               {"name", "map__multi_stop"},
                                               {"description", "route"},
                                               {"parameters", QJsonObject{{"type", "object"}}}}));
    // A tool with an unusable schema is still offered, in its own place.
    EXPECT_EQ(wire[1].toObject().value("name").toString(), "card__append_text");
    EXPECT_EQ(wire[1].toObject().value("parameters").toObject(), QJsonObject());
    EXPECT_EQ(wire[2].toObject().value("parameters").toObject(), QJsonObject());
}

// ---- event stream

TEST(OpenAIResponsesStream, ReasoningSummaryAndAnswer) {
    OpenAIResponsesStreamReader reader("openai");
    const auto fed = feedStream(reader, openAIData("responses_reasoning.sse"));
    // The stream ran out of bytes without read() ever returning false, so result() has to work
    // without a done marker.
    EXPECT_FALSE(fed.stoppedAtDone);
    // The empty summary delta reaches neither callback.
    EXPECT_EQ(fed.order, (QStringList{"r:**Weighing the question**", "r:\n\nThe user wants a short answer.",
                                      "t:Forty", "t:-two."}));
    const AgentTurnResult r = reader.result();
    // The blank line between the summary parts arrives at the head of the second piece, so the
    // pieces joined in callback order equal the final text.
    EXPECT_EQ(r.reasoningText, "**Weighing the question**\n\nThe user wants a short answer.");
    EXPECT_EQ(r.content, "Forty-two.");
    EXPECT_TRUE(r.toolCalls.isEmpty());
    EXPECT_EQ(r.stopReason, "end_turn");
    EXPECT_EQ(r.inputTokens, 1204);
    EXPECT_EQ(r.outputTokens, 388);
    EXPECT_EQ(r.cacheCreationTokens, 0);
    EXPECT_EQ(r.cacheReadTokens, 0);
}

TEST(OpenAIResponsesStream, ArgumentDeltasKeyedByItemIdJoinTheirCall) {
    // One-byte chunks split every line across appends, while 64 bytes can hold the end of one line
    // and the start of the next. The decoded turn must not depend on it.
    for (qsizetype chunk : {1, 64}) {
        SCOPED_TRACE(chunk);
        OpenAIResponsesStreamReader reader("openai", kNames);
        feedStream(reader, openAIData("responses_tools_item_id.sse"), chunk);
        const AgentTurnResult r = reader.result();
        ASSERT_EQ(r.toolCalls.size(), 3) << "one call per function call item, never split in two";
        // The id kept is the call id, not the item id that the deltas carry, because the request
        // builder writes this value as call_id when the history is sent back.
        EXPECT_EQ(r.toolCalls[0], ToolCallRequest("call_111", "card.append_text", R"({"card_id":"01J","text":"a"})"));
        EXPECT_EQ(r.toolCalls[1], ToolCallRequest("call_222", "map.multi_stop", R"({"stops":["Oslo"]})"));
        EXPECT_EQ(r.toolCalls[2], ToolCallRequest("call_333", "card.list", "{}"));
        EXPECT_EQ(r.stopReason, "tool_use");
        EXPECT_EQ(r.inputTokens, 900);
        EXPECT_EQ(r.outputTokens, 70);
    }
}

TEST(OpenAIResponsesStream, ArgumentDeltasKeyedByCallIdAndNoCompletedEvent) {
    OpenAIResponsesStreamReader reader("openai", kNames);
    const auto fed = feedStream(reader, openAIData("responses_tools_call_id.sse"));
    // Here read() returned false, which makes feedStream return at once. The text and the call
    // gathered until then must still be in the result.
    EXPECT_TRUE(fed.stoppedAtDone);
    const AgentTurnResult r = reader.result();
    ASSERT_EQ(r.toolCalls.size(), 1);
    EXPECT_EQ(r.toolCalls[0], ToolCallRequest("call_777", "card.append_text", R"({"text":"b"})"));
    EXPECT_EQ(r.content, "Calling.");
    // Only the completed event decides the stop reason.
    EXPECT_EQ(r.stopReason, "end_turn");
}

TEST(OpenAIResponsesStream, FailureEventsInsideSuccessfulStreamFail) {
    struct Case {
        const char* file;
        QString message;
    };
    const QList<Case> cases = {
        {"responses_error_event.sse",
         QString::fromUtf8(
             "Network error: openai stream error — The server had an error while processing your request.")},
        {"responses_failed.sse",
         QString::fromUtf8("Network error: openai stream error — The model failed to generate a response.")},
    };
    for (const Case& c : cases) {
        OpenAIResponsesStreamReader reader("openai");
        // The error is thrown by read() and passes through feedStream. ADD_FAILURE, unlike FAIL,
        // doesn't return from the test, so the next recording is still tried.
        try {
            feedStream(reader, openAIData(c.file));
            ADD_FAILURE() << c.file << ": a failure event must end the turn with an error";
        } catch (const AgentError& e) {
            EXPECT_EQ(e.message(), c.message) << c.file;
        }
    }
}

TEST(OpenAIResponsesStream, MalformedEventsAreSkipped) {
    OpenAIResponsesStreamReader reader("openai");
    // Each payload but the last has something wrong, such as a missing type, a number where a
    // string belongs, or an argument delta with no usable id. The good delta at the end shows that
    // the reader still works after them.
    const QList<QByteArray> payloads = {
        "not json",
        R"({"no_type":1})",
        R"({"type":5})",
        R"({"type":"response.output_text.delta","delta":7})",
        R"({"type":"response.output_item.added","item":{"type":"message","call_id":"x"}})",
        R"({"type":"response.output_item.added","item":{"type":"function_call","call_id":3}})",
        R"({"type":"response.function_call_arguments.delta","delta":"{}"})",
        R"({"type":"response.function_call_arguments.delta","call_id":"","delta":"{}"})",
        R"({"type":"response.function_call_arguments.delta","call_id":"c","delta":5})",
        R"({"type":"response.completed","response":"done"})",
        R"({"type":"response.completed","response":{"usage":{"input_tokens":"x","output_tokens":4}}})",
        R"({"type":"response.output_text.delta","delta":"ok"})",
    };
    for (const QByteArray& p : payloads) {
        OpenAIResponsesStreamReader::Pieces pieces;
        // True means carry on: a malformed event must not look like the end of the stream.
        EXPECT_TRUE(reader.read(p, pieces)) << p.toStdString();
    }
    const AgentTurnResult r = reader.result();
    EXPECT_EQ(r.content, "ok");
    EXPECT_TRUE(r.toolCalls.isEmpty());
    // Token counts are read one by one: the string "x" leaves the input count at 0, while the 4
    // beside it is kept.
    EXPECT_EQ(r.inputTokens, 0);
    EXPECT_EQ(r.outputTokens, 4);
    EXPECT_EQ(r.stopReason, "end_turn");
}

TEST(OpenAIResponsesStream, DeltasForAnUnannouncedItemStayTheirOwnCall) {
    // With no item added event to say whose call it is, the item id is the only key.
    OpenAIResponsesStreamReader reader("openai");
    OpenAIResponsesStreamReader::Pieces pieces;
    // The delta is a JSON string, so its escaped quotes are decoded once and the arguments come
    // out as {"a":1}.
    reader.read(R"({"type":"response.function_call_arguments.delta","item_id":"fc_x","delta":"{\"a\":1}"})", pieces);
    const AgentTurnResult r = reader.result();
    ASSERT_EQ(r.toolCalls.size(), 1);
    // The item id stands in for the call id, and the name stays empty because no event gave one.
    EXPECT_EQ(r.toolCalls[0], ToolCallRequest("fc_x", "", R"({"a":1})"));
}

}  // namespace
}  // namespace qn
