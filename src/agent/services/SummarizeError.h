#pragma once

#include <QString>

#include "core/Error.h"

namespace qn {

// Failure of a summary. The message is the user-facing description.
class SummarizeError : public Error {
public:
    enum class Kind { factoryError, malformedResponse, missingAPIKey, emptyText };

    // The backend could not be made; the text is the factory's own.
    static SummarizeError factoryError(const QString& text) { return {Kind::factoryError, text}; }
    static SummarizeError malformedResponse() {
        return {Kind::malformedResponse, QStringLiteral("Unexpected summarize response format")};
    }
    static SummarizeError missingAPIKey() {
        return {Kind::missingAPIKey, QStringLiteral("API key required for summarization")};
    }
    static SummarizeError emptyText() { return {Kind::emptyText, QStringLiteral("No text to summarize")}; }

    Kind kind() const noexcept { return kind_; }

private:
    SummarizeError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

}  // namespace qn
