/*
 * Converts message roles to their text names and back; both functions must list the same words, or
 * a role written by one would not be read by the other.
 */
#include "agent/turns/AgentMessage.h"

namespace qn {

QString AgentMessage::rawValue(Role role) {
    switch (role) {
    case Role::user: return QStringLiteral("user");
    case Role::assistant: return QStringLiteral("assistant");
    case Role::tool: return QStringLiteral("tool");
    }
    return {};
}

std::optional<AgentMessage::Role> AgentMessage::roleFromRawValue(QStringView text) {
    if (text == u"user") return Role::user;
    if (text == u"assistant") return Role::assistant;
    if (text == u"tool") return Role::tool;
    return std::nullopt;
}

}  // namespace qn
