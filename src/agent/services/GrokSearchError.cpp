/*
 * Builds the three kinds of search error, each pairing its kind with a finished message; the
 * constructor is private, so callers go through these factories.
 */
#include "agent/services/GrokSearchError.h"

namespace qn {

GrokSearchError::GrokSearchError(Kind kind, int status, QString body, const QString& message)
    : Error(message), kind_(kind), status_(status), body_(std::move(body)) {}

GrokSearchError GrokSearchError::httpError(int status, const QString& body) {
    // The body is joined on after arg() has run, so a "%1" inside it is kept as text.
    return {Kind::httpError, status, body, QStringLiteral("xAI API returned HTTP %1: ").arg(status) + body};
}

GrokSearchError GrokSearchError::noAPIKey() {
    return {Kind::noAPIKey, 0, QString(),
            QStringLiteral("No xAI API key configured. Add it in Settings \u2192 API Keys.")};
}

GrokSearchError GrokSearchError::malformedResponse() {
    return {Kind::malformedResponse, 0, QString(), QStringLiteral("Unexpected response format from xAI API")};
}

}  // namespace qn
