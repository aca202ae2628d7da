#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "agent/services/Transcriber.h"

namespace qn {

// Which transcriber the settings choose for a stored audio file.
struct TranscriberPick {
    enum class Engine { whisper, speech };
    Engine engine = Engine::speech;
    // For the Whisper engine: the "whisper_model" setting as stored ("base" when absent).
    QString whisperModel;

    friend bool operator==(const TranscriberPick&, const TranscriberPick&) = default;
};

// "transcription_backend" exactly "whisper" gives Whisper with the "whisper_model" setting
// (absent: "base"); any other value, absent included ("apple", "deepgram", ...), the
// system speech recogniser for the current locale when it has one, else Whisper "base".
TranscriberPick pickTranscriber(const std::optional<QString>& backend, const std::optional<QString>& whisperModel,
                                bool speechRecognizerAvailable);

// The transcriber the stored settings choose.
std::unique_ptr<Transcriber> makeSettingsTranscriber();

}  // namespace qn
