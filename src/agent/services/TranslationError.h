#pragma once

#include <QString>

#include "core/Error.h"

namespace qn {

// Failure of a translation. The message is the user-facing description.
class TranslationError : public Error {
public:
    enum class Kind { factoryError, malformedResponse, missingAPIKey };

    // The backend could not be made; the text is the factory's own.
    static TranslationError factoryError(const QString& text) { return {Kind::factoryError, text}; }
    static TranslationError malformedResponse() {
        return {Kind::malformedResponse, QStringLiteral("Unexpected translation response format")};
    }
    static TranslationError missingAPIKey() {
        return {Kind::missingAPIKey, QStringLiteral("API key required for translation")};
    }

    Kind kind() const noexcept { return kind_; }

private:
    TranslationError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

}  // namespace qn
