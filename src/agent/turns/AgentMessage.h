#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

#include "agent/turns/ToolCallRequest.h"

namespace qn {

// One entry of the conversation history handed to a backend.
struct AgentMessage {
    enum class Role { user, assistant, tool };

    Role role = Role::user;
    // The user's prompt, the assistant's visible reply (possibly empty when it only
    // called tools) or the text result of one tool call.
    QString content{};
    // For tool entries: the id of the call whose result this is.
    std::optional<QString> toolUseID{};
    // For assistant entries: the calls of that turn, in order. Absent and empty both
    // mean "no calls".
    std::optional<QList<ToolCallRequest>> toolCalls{};

    // "user", "assistant", "tool".
    static QString rawValue(Role role);
    // Exactly the three raw values (case-sensitive); nothing for any other text.
    static std::optional<Role> roleFromRawValue(QStringView text);

    friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};

}  // namespace qn
