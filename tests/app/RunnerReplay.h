/*
 * Builds complete streaming reply bodies for three model wire formats from the same inputs: a
 * text, a list of tool calls and two token counts. reply() picks the builder for a Wire value and
 * replyResponse() wraps its bytes for the replay server, so one test can run unchanged against
 * each format. The builders share the helpers in detail, which frame JSON as server-sent events
 * and cut the text so that it arrives in more than one delta. readRuns() covers the other end: it
 * reads back the rows of the runs table, where the scripted token counts can be compared with what
 * was stored.
 */
#pragma once

// Scripted model answers for the agent runner tests, in the two wire formats the
// backends speak (Anthropic Messages events and OpenAI chat-completion chunks), and a
// look at the rows a run leaves in the database.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "agent/turns/ToolNames.h"
#include "store/Sqlite.h"
#include "support/ReplayServer.h"

namespace qn::test {

// Anthropic Messages, OpenAI chat completions, OpenAI Responses.
enum class Wire { anthropic, openai, responses };

// The switch has no default case, so a compiler can warn when an enumerator is added without a
// name; the final return covers values outside the enum.
inline const char* wireName(Wire wire) {
    switch (wire) {
    case Wire::anthropic:
        return "Anthropic";
    case Wire::openai:
        return "OpenAI";
    case Wire::responses:
        return "Responses";
    }
    return "";
}

// One tool call to be played back. The id is what a later tool result has to refer to, and the
// name is given in dotted form because the builders convert it with ToolNameTable::safeForm, as a
// provider would send it.
struct ScriptedCall {
    QString id;
    QString name;  // dotted
    // The argument text, sent as a string and not parsed here, so a test can also script arguments
    // that are not valid JSON. It must be UTF-8.
    QByteArray input;
};

namespace detail {
// Compact output has no line breaks, and JSON escapes those inside strings. That keeps each
// payload on a single data line, since a raw newline would end the field early.
inline QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
// The blank line at the end is what dispatches a server-sent event; without it the next event
// would run into this one.
inline QByteArray event(const char* type, const QJsonObject& data) {
    return QByteArray("event: ") + type + "\ndata: " + compact(data) + "\n\n";
}
// The chat-completion format names no events, so there is only a data line.
inline QByteArray chunk(const QJsonObject& data) { return "data: " + compact(data) + "\n\n"; }
// The text in two pieces, cut at its first space, so that it streams.
inline QStringList pieces(const QString& text) {
    // "Hello big world" gives "Hello" and " big world": the space stays with the second piece, so
    // joining the pieces restores the text. With no space (-1) or a leading one (0) the text stays
    // whole, which avoids an empty first piece, and an empty text gives no pieces at all.
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space <= 0) return text.isEmpty() ? QStringList() : QStringList{text};
    return {text.left(space), text.mid(space)};
}
}  // namespace detail

// A complete Anthropic event stream: text in the given pieces, then the calls; stop
// reason "tool_use" when there are calls, else "end_turn", unless given.
inline QByteArray anthropicReplyInPieces(const QStringList& textPieces, const QList<ScriptedCall>& calls = {},
                                         qint64 in = 10, qint64 out = 5, QString stop = QString()) {
    using detail::event;
    // An explicit stop reason wins, which lets a test script an ending that does not follow from
    // the calls, such as a cut-off reply.
    if (stop.isEmpty()) stop = calls.isEmpty() ? QStringLiteral("end_turn") : QStringLiteral("tool_use");
    // The input token count travels in this first event. The output count of 1 is only a starting
    // value; the final one comes in message_delta, so a reader that stopped here would record too
    // few.
    QByteArray body = event("message_start",
                            QJsonObject{{"type", "message_start"},
                                        {"message", QJsonObject{{"id", "msg_1"},
                                                                {"type", "message"},
                                                                {"role", "assistant"},
                                                                {"content", QJsonArray()},
                                                                {"model", "claude"},
                                                                {"usage", QJsonObject{{"input_tokens", in},
                                                                                      {"cache_creation_input_tokens", 0},
                                                                                      {"cache_read_input_tokens", 0},
                                                                                      {"output_tokens", 1}}}}}});
    // Numbers the content blocks across text and calls. With text and two calls the text is block
    // 0 and the calls are 1 and 2; without text the first call is block 0.
    int index = 0;
    if (!textPieces.isEmpty()) {
        body += event("content_block_start", QJsonObject{{"type", "content_block_start"},
                                                         {"index", index},
                                                         {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
        // The pieces are deltas of one block and therefore share its index.
        for (const QString& piece : textPieces) {
            body += event("content_block_delta",
                          QJsonObject{{"type", "content_block_delta"},
                                      {"index", index},
                                      {"delta", QJsonObject{{"type", "text_delta"}, {"text", piece}}}});
        }
        body += event("content_block_stop", QJsonObject{{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    for (const ScriptedCall& call : calls) {
        // The block opens with an empty input object. The real arguments follow as a delta, so a
        // reader must collect them before the block stops.
        body += event("content_block_start",
                      QJsonObject{{"type", "content_block_start"},
                                  {"index", index},
                                  {"content_block", QJsonObject{{"type", "tool_use"},
                                                                {"id", call.id},
                                                                {"name", ToolNameTable::safeForm(call.name)},
                                                                {"input", QJsonObject()}}}});
        // All the arguments arrive in one delta, as JSON text inside a JSON string.
        body += event("content_block_delta",
                      QJsonObject{{"type", "content_block_delta"},
                                  {"index", index},
                                  {"delta", QJsonObject{{"type", "input_json_delta"},
                                                        {"partial_json", QString::fromUtf8(call.input)}}}});
        body += event("content_block_stop", QJsonObject{{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    // Carries the stop reason and the final output count, and must come after the last block has
    // been closed and before message_stop.
    body += event("message_delta", QJsonObject{{"type", "message_delta"},
                                               {"delta", QJsonObject{{"stop_reason", stop}}},
                                               {"usage", QJsonObject{{"output_tokens", out}}}});
    body += event("message_stop", QJsonObject{{"type", "message_stop"}});
    return body;
}

// The same with the text cut at its first space.
inline QByteArray anthropicReply(const QString& text, const QList<ScriptedCall>& calls = {}, qint64 in = 10,
                                 qint64 out = 5, QString stop = QString()) {
    return anthropicReplyInPieces(detail::pieces(text), calls, in, out, std::move(stop));
}

// A complete OpenAI chat-completion stream: text, then the calls; finish reason
// "tool_calls" when there are calls, else "stop".
inline QByteArray openAIReply(const QString& text, const QList<ScriptedCall>& calls = {}, qint64 in = 10,
                              qint64 out = 5) {
    using detail::chunk;
    QByteArray body;
    // The finish reason defaults to JSON null, which marks a chunk as not the last.
    auto choice = [](const QJsonObject& delta, const QJsonValue& finish = QJsonValue::Null) {
        return QJsonArray{QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}};
    };
    // The opening chunk sets the role with empty content, so a reader must not take the first
    // chunk as text.
    body += chunk(QJsonObject{{"id", "c"}, {"choices", choice(QJsonObject{{"role", "assistant"}, {"content", ""}})}});
    for (const QString& piece : detail::pieces(text)) {
        body += chunk(QJsonObject{{"id", "c"}, {"choices", choice(QJsonObject{{"content", piece}})}});
    }
    for (int i = 0; i < calls.size(); ++i) {
        const ScriptedCall& call = calls.at(i);
        // The index counts calls only, so the first call is 0 whether or not there was text,
        // unlike the block index in the Anthropic stream. Name and arguments come together in one
        // chunk.
        const QJsonObject toolCall{{"index", i},
                                   {"id", call.id},
                                   {"type", "function"},
                                   {"function", QJsonObject{{"name", ToolNameTable::safeForm(call.name)},
                                                            {"arguments", QString::fromUtf8(call.input)}}}};
        body += chunk(QJsonObject{{"id", "c"}, {"choices", choice(QJsonObject{{"tool_calls", QJsonArray{toolCall}}})}});
    }
    // The closing chunk has an empty delta and holds both the finish reason and the token counts.
    body += chunk(QJsonObject{{"id", "c"},
                              {"choices", choice(QJsonObject(), calls.isEmpty() ? "stop" : "tool_calls")},
                              {"usage", QJsonObject{{"prompt_tokens", in}, {"completion_tokens", out}}}});
    // The end marker is not JSON, so it is written directly and not through chunk().
    body += "data: [DONE]\n\n";
    return body;
}

// A complete Responses event stream: text, then one function call item per call.
inline QByteArray responsesReply(const QString& text, const QList<ScriptedCall>& calls = {}, qint64 in = 10,
                                 qint64 out = 5) {
    using detail::event;
    QByteArray body = event("response.created", QJsonObject{{"type", "response.created"},
                                                            {"response", QJsonObject{{"id", "resp_1"}, {"status", "in_progress"}}}});
    for (const QString& piece : detail::pieces(text)) {
        body += event("response.output_text.delta",
                      QJsonObject{{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"delta", piece}});
    }
    for (int i = 0; i < calls.size(); ++i) {
        const ScriptedCall& call = calls.at(i);
        // Each call has two ids. Argument deltas point to the item id, "fc_0" for the first call,
        // while call_id holds the scripted id that the tool result must answer. Keeping them
        // different shows up a reader that mixes them.
        const QString item = QStringLiteral("fc_%1").arg(i);
        body += event("response.output_item.added",
                      QJsonObject{{"type", "response.output_item.added"},
                                  {"item", QJsonObject{{"id", item},
                                                       {"type", "function_call"},
                                                       {"call_id", call.id},
                                                       {"name", ToolNameTable::safeForm(call.name)},
                                                       {"arguments", ""}}}});
        // Matched to its call by item_id alone, so the item must have been announced by the event
        // before.
        body += event("response.function_call_arguments.delta",
                      QJsonObject{{"type", "response.function_call_arguments.delta"},
                                  {"item_id", item},
                                  {"delta", QString::fromUtf8(call.input)}});
    }
    // The status is "completed" with or without calls: this format has no separate stop reason, so
    // a reader has to tell from the items whether tools were requested. The token counts appear
    // only here.
    body += event("response.completed",
                  QJsonObject{{"type", "response.completed"},
                              {"response", QJsonObject{{"id", "resp_1"},
                                                       {"status", "completed"},
                                                       {"usage", QJsonObject{{"input_tokens", in}, {"output_tokens", out}}}}}});
    return body;
}

// Takes no stop reason, since just the Anthropic builder accepts one. A test that needs another
// ending calls that builder directly.
inline QByteArray reply(Wire wire, const QString& text, const QList<ScriptedCall>& calls = {}, qint64 in = 10,
                        qint64 out = 5) {
    switch (wire) {
    case Wire::anthropic:
        return anthropicReply(text, calls, in, out);
    case Wire::openai:
        return openAIReply(text, calls, in, out);
    case Wire::responses:
        return responsesReply(text, calls, in, out);
    }
    return {};
}

inline ReplayResponse replyResponse(Wire wire, const QString& text, const QList<ScriptedCall>& calls = {},
                                    qint64 in = 10, qint64 out = 5) {
    return ReplayResponse::eventStream(reply(wire, text, calls, in, out));
}

// One row of the runs table.
struct RunRow {
    QString id;
    QString threadID;
    QString status;
    QString model;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheRead = 0;
    qint64 cacheCreation = 0;
    // Tells a cost that was never stored from a stored cost of zero; the amount itself is not
    // read.
    bool costIsNull = true;
    // Empty when the column is NULL, so a run without an error differs from one with an empty
    // message.
    std::optional<QString> errorMessage;
};

// Opens its own connection to the file, so it sees only rows that the code under test has
// committed. Rows with equal creation times are ordered by rowid, which keeps the order stable
// when several runs start in the same instant.
inline QList<RunRow> readRuns(const QString& dbPath) {
    sql::Connection db(dbPath, sql::Connection::Mode::ReadWrite);
    sql::Statement s = db.prepare(
        "SELECT id, thread_id, status, model, input_tokens, output_tokens, cache_read_input_tokens, "
        "cache_creation_input_tokens, cost_usd, error_message FROM runs ORDER BY created_at, rowid");
    QList<RunRow> rows;
    while (s.step()) {
        RunRow r;
        r.id = s.columnText(0);
        r.threadID = s.columnText(1);
        r.status = s.columnText(2);
        r.model = s.columnText(3);
        r.inputTokens = s.columnInt64(4);
        r.outputTokens = s.columnInt64(5);
        r.cacheRead = s.columnInt64(6);
        r.cacheCreation = s.columnInt64(7);
        // The indexes follow the column order of the SELECT above, so a column added there must be
        // matched here.
        r.costIsNull = s.isNull(8);
        if (!s.isNull(9)) r.errorMessage = s.columnText(9);
        rows << r;
    }
    return rows;
}

}  // namespace qn::test
