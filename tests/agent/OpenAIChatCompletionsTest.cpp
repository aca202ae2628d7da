/*
 * Checks the translation between the agent types and chat-completions JSON in both directions,
 * without a network. One group builds request bodies from messages, tools and prompts; another
 * feeds recorded or inline events to OpenAIChatStreamReader and looks at the pieces given out and
 * the final result; the last parses replies that come as one body. Tool names have two forms,
 * dotted inside and with a double underscore on the wire, and a ToolNameTable turns them back. A
 * reader gathers state over its whole stream, so a new one is made for each stream.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "agent/turns/AgentError.h"
#include "agent/providers/OpenAIChatCompletions.h"
#include "OpenAIStreamFeed.h"

namespace qn {
namespace {

using test::expectToolFragmentsTurn;
using test::feedStream;
using test::openAIData;

// The model set here differs from the one the tests pass to buildOpenAIRequest, so a body that
// carries "gpt-4o" shows that the argument is used and not the spell's own model.
Spell spellWithPrompt(const QString& prompt) {
    Spell s;
    s.id = QStringLiteral("t");
    s.name = QStringLiteral("t");
    s.model = QStringLiteral("openai/gpt-4o");
    s.systemPrompt = prompt;
    return s;
}

AgentMessage user(const QString& text) { return AgentMessage(AgentMessage::Role::user, text, std::nullopt, std::nullopt); }

AgentMessage assistant(const QString& text, std::optional<QList<ToolCallRequest>> calls) {
    return AgentMessage(AgentMessage::Role::assistant, text, std::nullopt, std::move(calls));
}

AgentMessage toolResult(std::optional<QString> id, const QString& text) {
    return AgentMessage(AgentMessage::Role::tool, text, std::move(id), std::nullopt);
}

// The default schema is a plain usable one, so a test names a schema only where it matters. The
// description is derived from the name: tool("a.y") gets "does a.y".
AgentTool tool(const QString& name, const QByteArray& schema = R"({"type":"object","properties":{}})") {
    return AgentTool(name, QStringLiteral("does ") + name, schema);
}

// Comparing parsed objects keeps the expectations free of key order and spacing. Text that does
// not parse gives an empty object, so pass only valid JSON here.
QJsonObject parseObject(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// ---- request body

TEST(OpenAIChatRequest, StreamFlagAndTokenLimitName) {
    struct Case {
        bool stream;
        bool maxCompletion;
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "stream=" << c.stream << " maxCompletion=" << c.maxCompletion);
        const QJsonObject body = buildOpenAIRequest({user("hi")}, spellWithPrompt({}), {}, "gpt-4o", c.stream,
                                                    c.maxCompletion, QString());
        EXPECT_EQ(body.value("model").toString(), "gpt-4o");
        // "stream" is never written as false.
        EXPECT_EQ(body.contains("stream"), c.stream);
        if (c.stream) {
            EXPECT_EQ(body.value("stream"), QJsonValue(true));
        }
        const char* present = c.maxCompletion ? "max_completion_tokens" : "max_tokens";
        const char* absent = c.maxCompletion ? "max_tokens" : "max_completion_tokens";
        EXPECT_EQ(body.value(present).toInt(), 4096);
        EXPECT_FALSE(body.contains(absent));
        // With an empty tool list there is no tools key at all. A non-empty list whose tools are
        // all unusable behaves differently, as ToolsKeyStaysWhenEveryToolWasLeftOut shows.
        EXPECT_FALSE(body.contains("tools"));
    }
}

TEST(OpenAIChatRequest, SystemPromptComposedFromIdentityAndSpell) {
    struct Case {
        QString identity;
        QString spellPrompt;
        std::optional<QString> expected;
    };
    // A blank line joins the two parts only when both have text, so an empty part leaves no stray
    // newlines. If both are empty, nullopt stands for no system message.
    const QList<Case> cases = {
        {"You are X.", "Be brief.", QString("You are X.\n\nBe brief.")},
        {"You are X.", "", QString("You are X.")},
        {"", "Be brief.", QString("Be brief.")},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const QJsonArray messages = buildOpenAIRequest({user("hi")}, spellWithPrompt(c.spellPrompt), {}, "m", true,
                                                       false, c.identity)
                                        .value("messages")
                                        .toArray();
        if (c.expected) {
            ASSERT_EQ(messages.size(), 2);
            EXPECT_EQ(messages[0].toObject(), (QJsonObject{{"role", "system"}, {"content", *c.expected}}));
            EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role", "user"}, {"content", "hi"}}));
        } else {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages[0].toObject().value("role").toString(), "user");
        }
    }
}

TEST(OpenAIChatRequest, HistoryMessagesWithToolCallsAndResults) {
    const QList<ToolCallRequest> calls = {
        ToolCallRequest("call_1", "card.append_text", R"({"card_id":"01J","text":"x"})"),
        ToolCallRequest("call_2", "map.multi_stop", "{\"stops\":[\"Oslo\"]} I hope that helps"),
    };
    // Covers the shapes a history entry can take: user text, calls without text, results with and
    // without an id, and assistant turns with nothing, with an empty call list and with text only.
    const QList<AgentMessage> history = {
        user("add it"),
        assistant("", calls),
        toolResult(QString("call_1"), "ok"),
        toolResult(std::nullopt, "lost id"),
        assistant("", std::nullopt),
        assistant("", QList<ToolCallRequest>()),
        assistant("Done.", std::nullopt),
    };
    const QJsonArray m =
        buildOpenAIRequest(history, spellWithPrompt({}), {}, "m", true, false, QString()).value("messages").toArray();
    // One wire message per history entry: nothing is merged or dropped, not even the assistant
    // turns without content. No system message is added because identity and spell prompt are both
    // empty.
    ASSERT_EQ(m.size(), 7);
    EXPECT_EQ(m[0].toObject(), (QJsonObject{{"role", "user"}, {"content", "add it"}}));

    const QJsonObject withCalls = m[1].toObject();
    EXPECT_FALSE(withCalls.contains("content")) << "an empty reply with calls carries no content";
    const QJsonArray wireCalls = withCalls.value("tool_calls").toArray();
    ASSERT_EQ(wireCalls.size(), 2);
    EXPECT_EQ(wireCalls[0].toObject(),
              (QJsonObject{{"id", "call_1"},
                           {"type", "function"},
                           {"function", QJsonObject{{"name", "card__append_text"},
                                                    {"arguments", R"({"card_id":"01J","text":"x"})"}}}}));
    // Prose after the arguments' object is cut away before they are sent again.
    EXPECT_EQ(wireCalls[1].toObject().value("function").toObject().value("arguments").toString(),
              R"({"stops":["Oslo"]})");
    EXPECT_EQ(wireCalls[1].toObject().value("function").toObject().value("name").toString(), "map__multi_stop");

    EXPECT_EQ(m[2].toObject(), (QJsonObject{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "ok"}}));
    EXPECT_EQ(m[3].toObject(), (QJsonObject{{"role", "tool"}, {"tool_call_id", ""}, {"content", "lost id"}}));
    // Neither text nor calls: an empty content, whether calls are absent or an empty list.
    EXPECT_EQ(m[4].toObject(), (QJsonObject{{"role", "assistant"}, {"content", ""}}));
    EXPECT_EQ(m[5].toObject(), (QJsonObject{{"role", "assistant"}, {"content", ""}}));
    EXPECT_EQ(m[6].toObject(), (QJsonObject{{"role", "assistant"}, {"content", "Done."}}));
}

TEST(OpenAIChatRequest, AssistantWithTextAndCallsCarriesBoth) {
    const QJsonObject dict = openAIMessageDict(
        assistant("Let me look.", QList<ToolCallRequest>{ToolCallRequest("c", "card.read", QByteArray())}));
    EXPECT_EQ(dict.value("content").toString(), "Let me look.");
    const QJsonObject call = dict.value("tool_calls").toArray().at(0).toObject();
    // Arguments that never arrived go out as an empty object.
    EXPECT_EQ(call.value("function").toObject().value("arguments").toString(), "{}");
}

TEST(OpenAIChatRequest, ArgumentsThatAreNotUtf8GoOutAsEmptyObject) {
    // Braces and quotes balance in these arguments. Only the bytes ff and fe, which cannot occur
    // in UTF-8, make them unusable.
    const QJsonObject dict = openAIMessageDict(
        assistant("", QList<ToolCallRequest>{ToolCallRequest("c", "card.read", QByteArray("{\"a\":\"\xff\xfe\"}"))}));
    EXPECT_EQ(dict.value("tool_calls").toArray().at(0).toObject().value("function").toObject().value("arguments"),
              QJsonValue("{}"));
}

TEST(OpenAIChatRequest, ToolsSortedByDottedNameAndUnusableSchemasLeftOut) {
    // Two of the five schemas cannot be used: one is not JSON, the other is JSON but an array
    // instead of an object. Only those tools may disappear; the remaining three must come out
    // sorted although b.x is given first.
    const QList<AgentTool> tools = {
        tool("b.x"),
        tool("a.y", R"({"type":"object","properties":{"q":{"type":"string"}}})"),
        tool("c.not_json", "{not json"),
        tool("c.array", "[1,2]"),
        tool("a_z"),
    };
    const QJsonArray wire = buildOpenAIRequest({user("hi")}, spellWithPrompt({}), tools, "m", true, false, QString())
                                .value("tools")
                                .toArray();
    QStringList names;
    for (const QJsonValue& t : wire) {
        EXPECT_EQ(t.toObject().value("type").toString(), "function");
        names << t.toObject().value("function").toObject().value("name").toString();
    }
    // Sorted before "." becomes "__": "a.y" < "a_z" < "b.x".
    EXPECT_EQ(names, (QStringList{"a__y", "a_z", "b__x"}));
    EXPECT_EQ(wire[0].toObject().value("function").toObject(),
              (QJsonObject{{"name", "a__y"},
                           {"description", "does a.y"},
                           {"parameters", parseObject(R"({"type":"object","properties":{"q":{"type":"string"}}})")}}));
}

TEST(OpenAIChatRequest, ToolsKeyStaysWhenEveryToolWasLeftOut) {
    // The only tool has a schema that is not JSON. Whether the key is written depends on the list
    // passed in, not on what is left of it.
    const QJsonObject body =
        buildOpenAIRequest({user("hi")}, spellWithPrompt({}), {tool("x.y", "nope")}, "m", true, false, QString());
    ASSERT_TRUE(body.contains("tools"));
    EXPECT_EQ(body.value("tools").toArray().size(), 0);
}

TEST(OpenAIChatRequest, SanitizedToolArguments) {
    struct Case {
        const char* label;
        QString in;
        QString out;
    };
    // Text that is an object or array as a whole is kept, only trimmed. Otherwise the results
    // follow a brace count that looks for the first balanced piece that parses. In {"a": "}"} tail
    // the brace inside the string closes the count at {"a": "}, which is not JSON, and the real
    // closing brace is then one too many. In {"a": {"b": 1} the depth goes 1, 2, 1 and does not
    // reach 0, so the valid inner object is not used. {oops} closes but does not parse, and the
    // search moves on to the second object.
    const QList<Case> cases = {
        {"empty", "", "{}"},
        {"blank", "  \n\t ", "{}"},
        {"object trimmed", "  {\"a\":1}\n", "{\"a\":1}"},
        {"top-level array kept", "[1,2]", "[1,2]"},
        {"scalar is not JSON here", "42", "{}"},
        {"object then prose", "{\"a\":1} and that is all", "{\"a\":1}"},
        {"prose then nested object", "Sure: {\"x\":{\"y\":2}} done", "{\"x\":{\"y\":2}}"},
        {"two objects", "{\"a\":1}{\"b\":2}", "{\"a\":1}"},
        {"brace inside a string is counted", "{\"a\": \"}\"} tail", "{}"},
        {"closing brace first drives depth below zero", "}{\"a\":1}", "{}"},
        {"unbalanced", "{\"a\": {\"b\": 1}", "{}"},
        {"bad first object, good second", "{oops} {\"ok\":true}", "{\"ok\":true}"},
        {"prose only", "no json here", "{}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitizedToolArguments(c.in), c.out) << c.label;
    }
}

TEST(OpenAIChatRequest, FinishReasonTable) {
    // Only the first four names are mapped; the others pass through unchanged. The match is
    // case-sensitive, so STOP is not stop. An empty reason stays empty here; the default of
    // end_turn belongs to the code that builds a whole result.
    const QList<QPair<QString, QString>> cases = {
        {"stop", "end_turn"},        {"tool_calls", "tool_use"}, {"length", "max_tokens"},
        {"content_filter", "stop_sequence"}, {"function_call", "function_call"}, {"STOP", "STOP"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(openAIFinishReasonToStopReason(in), out) << in.toStdString();
}

// ---- streamed reply

TEST(OpenAIChatStream, PlainTextWithUsageInFinalChunk) {
    OpenAIChatStreamReader reader("openai");
    const auto fed = feedStream(reader, openAIData("chat_text.sse"));
    EXPECT_TRUE(fed.stoppedAtDone);
    EXPECT_EQ(fed.textPieces, (QStringList{"Hello", ", wörld", " — 👋"}));
    const AgentTurnResult r = reader.result();
    EXPECT_EQ(r.content, QString::fromUtf8("Hello, wörld — 👋"));
    EXPECT_TRUE(r.toolCalls.isEmpty());
    EXPECT_EQ(r.inputTokens, 812);
    EXPECT_EQ(r.outputTokens, 9);
    EXPECT_EQ(r.stopReason, "end_turn");
    EXPECT_EQ(r.cacheCreationTokens, 0);
    EXPECT_EQ(r.cacheReadTokens, 0);
    EXPECT_TRUE(r.reasoningText.isEmpty());
}

TEST(OpenAIChatStream, ToolCallsInterleavedAcrossIndices) {
    // Byte-sized chunks too: fragments cut anywhere must join the same way.
    for (qsizetype chunk : {1, 7, 4096}) {
        SCOPED_TRACE(chunk);
        // Reader and name table are built anew for each chunk size, because a reader keeps what it
        // has gathered. The table is needed since the wire form alone does not tell whether a
        // double underscore was a dot.
        OpenAIChatStreamReader reader("openai", ToolNameTable(QStringList{"card.append_text", "map.multi_stop"}));
        const auto fed = feedStream(reader, openAIData("chat_tool_fragments.sse"), chunk);
        expectToolFragmentsTurn(reader.result());
    }
}

TEST(OpenAIChatStream, ReasoningSkippedGarbageAndNoDoneMarker) {
    OpenAIChatStreamReader reader("openrouter");
    const auto fed = feedStream(reader, openAIData("chat_reasoning_no_done.sse"));
    EXPECT_FALSE(fed.stoppedAtDone);
    // The prefixes r: and t: record the order across both kinds of piece, which two separate lists
    // would lose.
    EXPECT_EQ(fed.order, (QStringList{"r:Thinking", "r: hard.", "t:42"}));
    const AgentTurnResult r = reader.result();
    EXPECT_EQ(r.reasoningText, "Thinking hard.");
    EXPECT_EQ(r.content, "42");
    EXPECT_EQ(r.stopReason, "max_tokens");
    EXPECT_EQ(r.inputTokens, 20);
    EXPECT_EQ(r.outputTokens, 4096);
}

TEST(OpenAIChatStream, ErrorEventInsideSuccessfulStreamFails) {
    OpenAIChatStreamReader reader("openrouter");
    try {
        feedStream(reader, openAIData("chat_error_event.sse"));
        FAIL() << "an error event must end the turn with an error";
    } catch (const AgentError& e) {
        EXPECT_EQ(e.kind(), AgentError::Kind::networkError);
        EXPECT_EQ(e.message(), QString::fromUtf8("Network error: openrouter stream error — Provider returned error: "
                                                 "upstream overloaded"));
    }
}

// Feeds inline payloads (one JSON object per entry).
AgentTurnResult feedPayloads(const QList<QByteArray>& payloads, QStringList* text = nullptr) {
    // Only these two names can be turned back to dotted form. Some tests below use others, such as
    // "a" and "b", which pass as they are.
    OpenAIChatStreamReader reader("openai", ToolNameTable(QStringList{"card.read", "app.current_location"}));
    for (const QByteArray& p : payloads) {
        OpenAIChatStreamReader::Pieces pieces;
        // A false from read ends the feed, as the "[DONE]" payload does; what was gathered until
        // then is still the result. Pieces is new for each payload, so a text entry belongs to one
        // event.
        if (!reader.read(p, pieces)) break;
        if (text && !pieces.text.isEmpty()) *text << pieces.text;
    }
    return reader.result();
}

TEST(OpenAIChatStream, FragmentsWithoutIndex) {
    // A nameless fragment without id or index joins the last call.
    AgentTurnResult r = feedPayloads({
        R"({"choices":[{"delta":{"tool_calls":[{"id":"c1","function":{"name":"card__read","arguments":"{\"a\""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"card__read","arguments":":1}"}}]}}]})",
    });
    // The arguments are joined from {"a" and :1} into {"a":1}. The name comes with both fragments
    // and must not be doubled.
    ASSERT_EQ(r.toolCalls.size(), 1);
    EXPECT_EQ(r.toolCalls[0], ToolCallRequest("c1", "card.read", R"({"a":1})"));

    // A lone fragment with neither id nor index makes a call without id, left out.
    r = feedPayloads({R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"x","arguments":"{}"}}]}}]})"});
    EXPECT_TRUE(r.toolCalls.isEmpty());

    // Without index, a fragment with an id always starts a new call, even a repeated id.
    r = feedPayloads({
        R"({"choices":[{"delta":{"tool_calls":[{"id":"same","function":{"name":"a","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"id":"same","function":{"name":"b","arguments":"[]"}}]}}]})",
    });
    // Joined by id, the two fragments would have become one call with the arguments {}[], which is
    // not JSON.
    ASSERT_EQ(r.toolCalls.size(), 2);
    EXPECT_EQ(r.toolCalls[1], ToolCallRequest("same", "b", "[]"));
}

TEST(OpenAIChatStream, CallWithoutArgumentsGetsEmptyObject) {
    const AgentTurnResult r = feedPayloads({
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"app__current_location"}}]}}]})",
        R"({"choices":[{"finish_reason":"tool_calls","delta":{}}]})",
    });
    // No fragment has an arguments member. The result must still hold parseable JSON, so {} is
    // filled in.
    ASSERT_EQ(r.toolCalls.size(), 1);
    EXPECT_EQ(r.toolCalls[0].inputJSON, "{}");
    EXPECT_EQ(r.toolCalls[0].name, "app.current_location");
}

TEST(OpenAIChatStream, UsageFinishReasonAndDoneRules) {
    QStringList text;
    const AgentTurnResult r = feedPayloads(
        {
            R"({"choices":[{"delta":{"content":"a"},"finish_reason":"length"}]})",
            // A null finish reason keeps the one before.
            R"({"choices":[{"delta":{"content":"b"},"finish_reason":null}]})",
            // Usage-only event with an empty choices list; a non-integer count keeps the old one.
            R"({"choices":[],"usage":{"prompt_tokens":7,"completion_tokens":"many"}})",
            R"({"usage":{"completion_tokens":3}})",
            // Mistyped members are skipped member by member.
            R"({"choices":[{"delta":{"content":5,"reasoning_content":["x"]}}]})",
            R"({"choices":"nope"})",
            R"({"choices":[{"delta":"nope"}]})",
            R"({"choices":[{"delta":{"content":""}}]})",
            "[DONE]",
            R"({"choices":[{"delta":{"content":"after done"}}]})",
        },
        &text);
    EXPECT_EQ(text, (QStringList{"a", "b"}));
    EXPECT_EQ(r.content, "ab");
    // The first event sets length, the null in the second leaves it, and it maps to max_tokens.
    // The input count 7 survives the later usage event that lacks it; the output count ignores
    // "many" and takes 3.
    EXPECT_EQ(r.stopReason, "max_tokens");
    EXPECT_EQ(r.inputTokens, 7);
    EXPECT_EQ(r.outputTokens, 3);
}

TEST(OpenAIChatStream, NoFinishReasonMeansEndTurn) {
    // A missing reason counts as a normal end, while a given one goes through the same mapping as
    // in FinishReasonTable.
    EXPECT_EQ(feedPayloads({R"({"choices":[{"delta":{"content":"x"}}]})"}).stopReason, "end_turn");
    EXPECT_EQ(feedPayloads({R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})"}).stopReason,
              "stop_sequence");
}

// ---- one-piece reply

TEST(OpenAIChatOneReply, RecordedReply) {
    const AgentTurnResult r = parseOpenAINonStreamingBody(openAIData("chat_one_reply.json"), "openai",
                                                            ToolNameTable(QStringList{"card.append_text"}));
    EXPECT_EQ(r.content, "Done.");
    ASSERT_EQ(r.toolCalls.size(), 1);
    EXPECT_EQ(r.toolCalls[0], ToolCallRequest("call_Z9", "card.append_text", R"({"card_id":"01J","text":"x"})"));
    EXPECT_EQ(r.stopReason, "tool_use");
    EXPECT_EQ(r.inputTokens, 300);
    EXPECT_EQ(r.outputTokens, 22);
    EXPECT_TRUE(r.reasoningText.isEmpty());
}

TEST(OpenAIChatOneReply, Shapes) {
    struct Case {
        const char* label;
        QByteArray body;
        QString content;
        QString stop;
        qsizetype calls;
    };
    // A valid JSON object with odd or missing members is not an error: it gives an empty turn that
    // ends with end_turn. In "calls not all objects" the number in the list costs the whole list,
    // including the entry with an id.
    const QList<Case> cases = {
        {"null content, no calls", R"({"choices":[{"message":{"content":null}}]})", "", "end_turn", 0},
        {"no choices", R"({"id":"x"})", "", "end_turn", 0},
        {"choices not objects", R"({"choices":[1]})", "", "end_turn", 0},
        {"calls not all objects", R"({"choices":[{"message":{"tool_calls":[{"id":"a"},2]}}]})", "", "end_turn", 0},
        {"finish reason passed through", R"({"choices":[{"message":{"content":"x"},"finish_reason":"eos"}]})", "x",
         "eos", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const AgentTurnResult r = parseOpenAINonStreamingBody(c.body, "openai");
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(r.stopReason, c.stop);
        EXPECT_EQ(r.toolCalls.size(), c.calls);
    }
}

TEST(OpenAIChatOneReply, NotAJsonObjectIsAParseError) {
    // Three ways to fail: text that is not JSON, valid JSON whose top level is an array, and an
    // empty body. The message names the provider but repeats nothing of the body.
    for (const QByteArray& body : {QByteArray("<html>502</html>"), QByteArray("[1,2]"), QByteArray()}) {
        try {
            parseOpenAINonStreamingBody(body, "xai");
            FAIL() << body.toStdString();
        } catch (const AgentError& e) {
            EXPECT_EQ(e.kind(), AgentError::Kind::parseError);
            EXPECT_EQ(e.message(), "Parse error: malformed JSON from xai");
        }
    }
}

TEST(OpenAIChatOneReply, DecodedToolCallsKeepEveryEntry) {
    // The decoder gives one call per entry, in order, and fills unusable members with defaults.
    // This differs from the stream, where a call without an id is left out.
    const QList<ToolCallRequest> calls = decodeOpenAIToolCalls(
        {
            QJsonObject{{"id", "a"}, {"function", QJsonObject{{"name", "card__read"}, {"arguments", "not json"}}}},
            QJsonObject{{"function", "nope"}},
            QJsonObject{{"id", 5}, {"function", QJsonObject{{"name", 1}, {"arguments", QJsonObject{}}}}},
        },
        ToolNameTable(QStringList{"card.read"}));
    ASSERT_EQ(calls.size(), 3);
    // Arguments are taken as sent, not sanitised.
    EXPECT_EQ(calls[0], ToolCallRequest("a", "card.read", "not json"));
    EXPECT_EQ(calls[1], ToolCallRequest("", "", "{}"));
    // Wrong types are not converted: the number 5 does not become the id "5", and arguments sent
    // as an object in place of a string fall back to {}.
    EXPECT_EQ(calls[2], ToolCallRequest("", "", "{}"));
}

}  // namespace
}  // namespace qn
