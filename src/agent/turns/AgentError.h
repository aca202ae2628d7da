#pragma once

#include <QString>
#include <memory>

#include "agent/turns/AgentTurnResult.h"
#include "core/Error.h"

namespace qn {

// Failure of a model backend (and of the web-page fetch). The message is the
// user-facing description; it never contains a key.
class AgentError : public Error {
public:
    enum class Kind { networkError, parseError, missingAPIKey };

    // "Network error: " + detail ("HTTP 429", "non-HTTP response", ...).
    static AgentError networkError(const QString& detail);
    // "Parse error: " + detail.
    static AgentError parseError(const QString& detail);
    // "No Anthropic API key configured. Add it in Settings → API Keys." whichever
    // backend raises it.
    static AgentError missingAPIKey();
    // A streamed answer that ended before its end marker: networkError "the model's
    // answer was cut off", carrying what had arrived.
    static AgentError cutOff(AgentTurnResult partial);
    static QString cutOffText() { return QStringLiteral("the model's answer was cut off"); }

    Kind kind() const noexcept { return kind_; }
    // The payload of networkError and parseError; empty for missingAPIKey.
    const QString& detail() const noexcept { return detail_; }

    static QString describe(Kind kind, const QString& detail);

    // The same error with every occurrence of `secret` (trimmed) in its detail
    // replaced by "[redacted]": for texts that quote a provider, which may echo a key.
    AgentError withoutSecret(const QString& secret) const;

    // The same error carrying the part of the answer that arrived before it: an answer
    // that failed in the middle (cut off, too large, silent). Its text was shown while
    // it streamed, so the caller keeps it as the partial reply.
    AgentError withPartialReply(AgentTurnResult partial) const;
    // That part, when the error carries one.
    const AgentTurnResult* partialReply() const noexcept { return partial_.get(); }

private:
    AgentError(Kind kind, const QString& detail);
    Kind kind_;
    QString detail_;
    std::shared_ptr<const AgentTurnResult> partial_;
};

}  // namespace qn
