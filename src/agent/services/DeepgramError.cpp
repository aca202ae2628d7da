/*
 * Creates each kind of transcription failure with its message, and with status 0 and an empty body
 * where no HTTP reply is involved.
 */
#include "agent/services/DeepgramError.h"

#include "agent/turns/ServiceText.h"

namespace qn {

DeepgramError::DeepgramError(Kind kind, int status, QString body, const QString& message)
    : Error(message), kind_(kind), status_(status), body_(std::move(body)) {}

DeepgramError DeepgramError::httpError(int status, const QString& body) {
    // Only the message is shortened; the body is stored as given, so a caller must remove secrets
    // from it first, as runTranscription does.
    return {Kind::httpError, status, body,
            QStringLiteral("Deepgram returned HTTP %1: ").arg(status) +
                leadingCharacters(body, kDescribedBodyCharacters)};
}

DeepgramError DeepgramError::fileReadError() {
    return {Kind::fileReadError, 0, QString(), QStringLiteral("Could not read audio file for transcription")};
}

DeepgramError DeepgramError::malformedResponse() {
    return {Kind::malformedResponse, 0, QString(), QStringLiteral("Unexpected Deepgram response format")};
}

}  // namespace qn
