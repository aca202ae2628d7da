/*
 * Turns a kind and a detail into an error whose message is composed once, in the constructor. The
 * factories cover the kinds, and the two `with...` methods return changed copies, so they can be
 * chained on a temporary as cutOff does.
 */
#include "agent/turns/AgentError.h"

#include "agent/turns/ServiceText.h"

namespace qn {

AgentError::AgentError(Kind kind, const QString& detail)
    : Error(describe(kind, detail)), kind_(kind), detail_(detail) {}

AgentError AgentError::networkError(const QString& detail) { return {Kind::networkError, detail}; }

AgentError AgentError::parseError(const QString& detail) { return {Kind::parseError, detail}; }

AgentError AgentError::missingAPIKey() { return {Kind::missingAPIKey, QString()}; }

AgentError AgentError::cutOff(AgentTurnResult partial) {
    return networkError(cutOffText()).withPartialReply(std::move(partial));
}

AgentError AgentError::withoutSecret(const QString& secret) const {
    // Built anew instead of copied, because the base message was composed from the old detail and
    // would still quote the secret. The constructor leaves the partial reply unset, so it is
    // carried over next.
    AgentError clean(kind_, redactSecret(detail_, secret));
    clean.partial_ = partial_;
    return clean;
}

AgentError AgentError::withPartialReply(AgentTurnResult partial) const {
    AgentError out = *this;
    out.partial_ = std::make_shared<const AgentTurnResult>(std::move(partial));
    return out;
}

QString AgentError::describe(Kind kind, const QString& detail) {
    switch (kind) {
    case Kind::networkError: return QStringLiteral("Network error: ") + detail;
    case Kind::parseError: return QStringLiteral("Parse error: ") + detail;
    case Kind::missingAPIKey:
        return QStringLiteral("No Anthropic API key configured. Add it in Settings \u2192 API Keys.");
    }
    return detail;
}

}  // namespace qn
