#pragma once

#include <QList>
#include <QString>

namespace qn {

// The Whisper model size a user or caller chose. It only labels transcribers and
// sessions: every transcription runs the one model the engine finds.
enum class WhisperModel { tiny, base, small, medium, large };

// Every case, in the order above.
QList<WhisperModel> allWhisperModels();
// "tiny", "base", "small", "medium", "large".
QString rawValue(WhisperModel model);
// "Tiny — fastest", "Base — fast", "Small — multilingual (bundled)", "Medium", "Large — best".
QString label(WhisperModel model);
// The case whose raw value equals `value` exactly (case-sensitive, untrimmed); `small`
// for anything else, the empty text included.
WhisperModel whisperModelFromSettingsValue(const QString& value);

// What the transcription settings tab shows about external Whisper tools; nothing here
// reads or produces it.
struct WhisperAvailability {
    bool pythonFound = false;
    bool mlxWhisper = false;
    bool ffmpeg = false;
    friend bool operator==(const WhisperAvailability&, const WhisperAvailability&) = default;
};

}  // namespace qn
