/*
 * Feeds Anthropic stream events, given as raw JSON payloads, to a reader and checks the turn
 * result it has built up at the end. Most tests list their payloads with the small builders below
 * and pass them to decode(), which records both the steps reported along the way and the final
 * result. The two views can differ: steps follow arrival order, while the result is ordered by
 * block index. The last test drives the reader directly, because an error event throws instead of
 * giving a step.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "agent/turns/AgentError.h"
#include "agent/turns/SseLineReader.h"
#include "agent/providers/AnthropicStreamReader.h"

namespace qn {
namespace {

// Holds what a caller sees during the stream (deltas, reasoning) beside what the reader has
// gathered by its end (result). stopped tells a stream ended by a stop step from one whose
// payloads simply ran out.
struct Decoded {
    AgentTurnResult result;
    QStringList deltas;
    QStringList reasoning;
    bool stopped = false;
};

// Runs event payloads (one per entry) through the reader as the backend does.
Decoded decode(const QList<QByteArray>& payloads) {
    // The table is what lets the reader turn a wire name such as card__append_text back into
    // card.append_text. A tool used in a test that expects its dotted name should be listed here.
    AnthropicStreamReader reader(ToolNameTable(QStringList{"card.append_text", "card.list"}));
    Decoded out;
    for (const QByteArray& payload : payloads) {
        const auto step = reader.read(payload);
        // The loop ends at the stop step, so later payloads never reach the reader.
        if (step.kind == AnthropicStreamReader::Step::Kind::stop) {
            out.stopped = true;
            break;
        }
        if (step.kind == AnthropicStreamReader::Step::Kind::text) out.deltas.append(step.text);
        if (step.kind == AnthropicStreamReader::Step::Kind::reasoning) out.reasoning.append(step.text);
    }
    // Taken whether or not a stop step came, so a stream that just breaks off still yields the
    // text and tools gathered so far.
    out.result = reader.result();
    return out;
}

// The block is pasted in as raw JSON, so it must be a complete object.
QByteArray start(int index, const char* block) {
    return QByteArray(R"({"type":"content_block_start","index":)") + QByteArray::number(index) +
           R"(,"content_block":)" + block + "}";
}
// The text goes between quotes without escaping. A quote or backslash in it must already be
// escaped by the caller, or the whole payload stops being JSON and tests something else.
QByteArray textDelta(int index, const char* text) {
    return QByteArray(R"({"type":"content_block_delta","index":)") + QByteArray::number(index) +
           R"(,"delta":{"type":"text_delta","text":")" + text + R"("}})";
}
// The fragment sits inside a JSON string, so its own quotes are written as \" by the caller. The
// pieces {\"a\" and :1} decode to {"a" and :1}, and join to {"a":1}.
QByteArray jsonDelta(int index, const char* json) {
    return QByteArray(R"({"type":"content_block_delta","index":)") + QByteArray::number(index) +
           R"(,"delta":{"type":"input_json_delta","partial_json":")" + json + R"("}})";
}

// Blocks start in the order 2, 0, 1 and their deltas are interleaved, so the expected "Hello
// world" can only come from sorting by index. The tool at index 1 lies between the two texts and
// must not split or disturb them.
TEST(AnthropicStreamReader, TextAroundToolIsJoinedInIndexOrder) {
    const Decoded d = decode({
        start(2, R"({"type":"text","text":""})"),
        start(0, R"({"type":"text","text":""})"),
        textDelta(2, "world"),
        start(1, R"({"type":"tool_use","id":"t1","name":"card__append_text","input":{"ignored":true}})"),
        textDelta(0, "Hello "),
        jsonDelta(1, R"({\"a\")"),
        jsonDelta(1, R"(:1})"),
    });
    EXPECT_EQ(d.result.content, "Hello world");
    EXPECT_EQ(d.deltas, QStringList({"world", "Hello "}));  // arrival order
    ASSERT_EQ(d.result.toolCalls.size(), 1);
    // The input given at the block's start, {"ignored":true}, gives way to the two streamed
    // fragments.
    EXPECT_EQ(d.result.toolCalls[0], ToolCallRequest("t1", "card.append_text", R"({"a":1})"));
    // No message_delta was sent, so the stop reason and the output count are the defaults.
    EXPECT_EQ(d.result.stopReason, "end_turn");
    EXPECT_EQ(d.result.outputTokens, 0);
    EXPECT_FALSE(d.stopped);
}

// With no input_json_delta the input stays an empty string; it is not filled in as "{}".
TEST(AnthropicStreamReader, ToolWithoutArgumentsHasEmptyInput) {
    const Decoded d = decode({start(0, R"({"type":"tool_use","id":"t","name":"card__list"})")});
    ASSERT_EQ(d.result.toolCalls.size(), 1);
    EXPECT_TRUE(d.result.toolCalls[0].inputJSON.isEmpty());
    EXPECT_EQ(d.result.toolCalls[0].name, "card.list");
}

// Usage arrives twice in message_delta events, and each count that is named replaces the earlier
// one.
TEST(AnthropicStreamReader, TokenCountsAndStopReason) {
    const Decoded d = decode({
        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":7}}})",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":3}})",
        R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":4,"cache_read_input_tokens":9}})",
        R"({"type":"message_stop"})",
        textDelta(0, "after the stop"),
    });
    EXPECT_TRUE(d.stopped);
    EXPECT_EQ(d.result.inputTokens, 10);
    // The counts are running totals: 3 then 4 gives 4, not 7.
    EXPECT_EQ(d.result.outputTokens, 4);
    EXPECT_EQ(d.result.cacheCreationTokens, 5);  // kept: the delta did not name it
    EXPECT_EQ(d.result.cacheReadTokens, 9);
    EXPECT_EQ(d.result.stopReason, "tool_use");  // a null stop reason keeps the last one
    EXPECT_TRUE(d.result.content.isEmpty());
}

// Output tokens differ from the cache counts, which keep their value when a delta leaves them out:
// here 12 is followed by an empty usage object and falls to 0.
TEST(AnthropicStreamReader, MessageDeltaWithoutOutputTokensResetsThemToZero) {
    const Decoded d = decode({
        R"({"type":"message_delta","usage":{"output_tokens":12}})",
        R"({"type":"message_delta","usage":{}})",
    });
    EXPECT_EQ(d.result.outputTokens, 0);
}

// Thinking goes to its own text and its own step kind, so it never mixes with the answer. The
// signature delta between the two pieces adds nothing to either list.
TEST(AnthropicStreamReader, ThinkingIsCollectedAndSignaturesIgnored) {
    const Decoded d = decode({
        start(0, R"({"type":"thinking","thinking":""})"),
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me "}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"abc"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"think."}})",
        start(1, R"({"type":"text","text":""})"),
        textDelta(1, "Answer"),
    });
    EXPECT_EQ(d.result.reasoningText, "Let me think.");
    EXPECT_EQ(d.reasoning, QStringList({"Let me ", "think."}));
    EXPECT_EQ(d.result.content, "Answer");
}

// One reader takes all these payloads in a row, so the test also shows that a bad event does not
// spoil the good ones after it. Only the text "kept" and one tool call come through.
TEST(AnthropicStreamReader, MalformedAndUnexpectedlyTypedEventsAreSkipped) {
    const Decoded d = decode({
        "[DONE]",
        "not json",
        "{\"type\":",
        "42",
        R"(["type","message_stop"])",
        R"({"no_type":1})",
        R"({"type":5})",
        R"({"type":"ping"})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"message_start","message":"text"})",
        R"({"type":"message_start","message":{"usage":[1]}})",
        R"({"type":"message_start","message":{"usage":{"input_tokens":"12","cache_read_input_tokens":2.5}}})",
        R"({"type":"content_block_start","index":0,"content_block":"text"})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":7}})",
        R"({"type":"content_block_start","index":"3","content_block":{"type":"text"}})",  // index 0
        R"({"type":"content_block_delta","index":0,"delta":[]})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":7}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"text":"x"}})",
        R"({"type":"content_block_delta","index":9,"delta":{"type":"input_json_delta","partial_json":"{}"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":null}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"kept"}})",
        R"({"type":"message_delta","delta":{"stop_reason":3},"usage":"x"})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":5,"name":null}})",
        R"({"type":"unknown_future_event"})",
    });
    EXPECT_EQ(d.result.content, "kept");
    EXPECT_EQ(d.deltas, QStringList({"kept"}));
    // A count sent as the string "12" and a fractional 2.5 both leave their counters at 0.
    EXPECT_EQ(d.result.inputTokens, 0);
    EXPECT_EQ(d.result.cacheReadTokens, 0);
    EXPECT_EQ(d.result.stopReason, "end_turn");
    // The tool block with a number as id and null as name still counts as a call, with empty
    // strings in their place. The input fragment for index 9 makes no call, since no block was
    // started there.
    ASSERT_EQ(d.result.toolCalls.size(), 1);
    EXPECT_EQ(d.result.toolCalls[0], ToolCallRequest("", "", ""));
    EXPECT_FALSE(d.stopped);
}

TEST(AnthropicStreamReader, ErrorEventIsAFailureWithTheProvidersText) {
    struct Case {
        QByteArray payload;
        QString message;
    };
    // The cases cover both fields, message alone, type alone, and an error that is not an object.
    // The type is put in brackets after a message and stands by itself without one.
    const QList<Case> cases = {
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         "Network error: Overloaded (overloaded_error)"},
        {R"({"type":"error","error":{"message":"Something broke"}})", "Network error: Something broke"},
        {R"({"type":"error","error":{"type":"api_error"}})", "Network error: api_error"},
        {R"({"type":"error","error":"text"})",
         "Network error: the provider reported an error in the middle of its reply"},
    };
    for (const Case& c : cases) {
        // A fresh reader for each case keeps one failure from affecting the next.
        AnthropicStreamReader reader;
        // Some text comes first, so the error is met in the middle of a reply and must still
        // throw.
        reader.read(textDelta(0, "partial"));
        try {
            reader.read(c.payload);
            ADD_FAILURE() << "no error for " << c.payload.constData();
        } catch (const AgentError& e) {
            EXPECT_EQ(e.kind(), AgentError::Kind::networkError);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace qn
