#pragma once

#include <QString>

#include "core/Error.h"

namespace qn {

// Failure of a web or X search. The message is the user-facing description.
class GrokSearchError : public Error {
public:
    enum class Kind { httpError, noAPIKey, malformedResponse };

    // "xAI API returned HTTP <status>: <the whole body>".
    static GrokSearchError httpError(int status, const QString& body);
    // "No xAI API key configured. Add it in Settings → API Keys." (raised by callers
    // that find no stored key).
    static GrokSearchError noAPIKey();
    // "Unexpected response format from xAI API".
    static GrokSearchError malformedResponse();

    Kind kind() const noexcept { return kind_; }
    // The HTTP status of httpError; 0 otherwise.
    int status() const noexcept { return status_; }
    // The reply body of httpError; empty otherwise.
    const QString& body() const noexcept { return body_; }

private:
    GrokSearchError(Kind kind, int status, QString body, const QString& message);
    Kind kind_;
    int status_;
    QString body_;
};

}  // namespace qn
