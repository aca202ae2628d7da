#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "agent/services/Transcriber.h"

namespace qn {

// Which transcriber the settings choose for a stored audio file.
struct TranscriberPick {
    enum class Engine { whisper, speech, none };
    Engine engine = Engine::speech;
    // For the Whisper engine: the "whisper_model" setting as stored ("base" when absent).
    QString whisperModel;

    friend bool operator==(const TranscriberPick&, const TranscriberPick&) = default;
};

// "transcription_backend" exactly "whisper" asks for Whisper with the "whisper_model"
// setting (absent: "base"); any other value, absent included ("apple", "deepgram", ...),
// for the system speech recogniser of the current locale. The asked-for engine runs when
// it can; otherwise the other on-device engine stands in (the settings tab says which
// one runs); with neither, none.
TranscriberPick pickTranscriber(const std::optional<QString>& backend, const std::optional<QString>& whisperModel,
                                bool speechRecognizerAvailable, bool whisperModelFound);

// What the stored settings choose on this computer now.
TranscriberPick settingsTranscriberPick();

// The transcriber the stored settings choose. Throws qn::Error saying why when no
// on-device engine can run.
std::unique_ptr<Transcriber> makeSettingsTranscriber();

}  // namespace qn
