#pragma once

#include <QString>

#include "core/Error.h"

namespace qn {

// Failure of a Deepgram transcription. The message is the user-facing description.
class DeepgramError : public Error {
public:
    enum class Kind { httpError, fileReadError, malformedResponse };

    // Keeps the whole body; described as "Deepgram returned HTTP <status>: " and the
    // first 200 user-perceived characters of the body.
    static DeepgramError httpError(int status, const QString& body);
    // "Could not read audio file for transcription".
    static DeepgramError fileReadError();
    // "Unexpected Deepgram response format".
    static DeepgramError malformedResponse();

    static constexpr qsizetype kDescribedBodyCharacters = 200;

    Kind kind() const noexcept { return kind_; }
    // The HTTP status of httpError; 0 otherwise.
    int status() const noexcept { return status_; }
    // The whole reply body of httpError; empty otherwise.
    const QString& body() const noexcept { return body_; }

private:
    DeepgramError(Kind kind, int status, QString body, const QString& message);
    Kind kind_;
    int status_;
    QString body_;
};

}  // namespace qn
