#pragma once

#include <QString>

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

    Kind kind() const noexcept { return kind_; }
    // The payload of networkError and parseError; empty for missingAPIKey.
    const QString& detail() const noexcept { return detail_; }

    static QString describe(Kind kind, const QString& detail);

    // The same error with every occurrence of `secret` (trimmed) in its detail
    // replaced by "[redacted]": for texts that quote a provider, which may echo a key.
    AgentError withoutSecret(const QString& secret) const;

private:
    AgentError(Kind kind, const QString& detail);
    Kind kind_;
    QString detail_;
};

}  // namespace qn
