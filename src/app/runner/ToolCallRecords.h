#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "agent/turns/ToolCallRequest.h"

namespace qn {

// The tool calls of an assistant turn as they are stored with the turn (the
// "tool_calls_json" column), and the recognition of a reply that only describes a call.
class ToolCallRecords {
public:
    ToolCallRecords() = delete;

    // A compact JSON array with one {"id","name","input"} object per call, in call order.
    // "input" is the call's arguments parsed as JSON; arguments that are not a JSON
    // object or array are stored as the empty object. Nothing when it cannot be written.
    static std::optional<QString> encodeToolCalls(const QList<ToolCallRequest>& calls);

    // The calls of a stored text. Nothing for an absent text, text that is not JSON, or
    // a top level that is not an array of objects. Objects without a string "id" and
    // "name" are skipped; a missing "input" reads as "{}", an input that is not an object
    // or array as empty bytes.
    static std::optional<QList<ToolCallRequest>> decodeToolCalls(const std::optional<QString>& text);

    // True when the reply names one of the common note tools and says it is going to use
    // one ("I'll use card.create ...") - a model describing a call instead of making it.
    static bool detectNarratedToolCall(const QString& text);
};

}  // namespace qn
