#pragma once

#include <QString>

#include "core/Error.h"
#include "speech/OnDeviceEngine.h"

namespace qn {

// Failure of the on-device Whisper engine. Its one case, failed(message), reads to a
// user as "Whisper transcription failed: <message>".
class WhisperError : public Error {
public:
    static WhisperError failed(const QString& detail) { return WhisperError(detail); }

    // No model was found: says so and names the file to put where.
    static QString modelMissingMessage() { return whisperModelMissingText(); }
    static QString notLoadedMessage() { return QStringLiteral("Transcription engine not loaded."); }

    // The message the case carries.
    const QString& detail() const noexcept { return detail_; }
    // The case as a developer reads it: failed("<message>").
    QString debugDescription() const { return QStringLiteral("failed(\"%1\")").arg(detail_); }

private:
    explicit WhisperError(const QString& detail)
        : Error(QStringLiteral("Whisper transcription failed: ") + detail), detail_(detail) {}

    QString detail_;
};

}  // namespace qn
