#pragma once

#include <QLocale>
#include <QString>

namespace qn {

class WhisperEngine;

// The engine that runs when the user asks for on-device transcription (the capture
// panel's live mode and its on-device batch engine): Whisper when its model is found,
// else the system speech recogniser when it serves the language (it stands in for the
// model the program would otherwise ship), else nothing.
enum class OnDeviceEngine { whisper, systemSpeech, none };

OnDeviceEngine chooseOnDeviceEngine(bool whisperModelFound, bool systemSpeechServes);

// The engine on this computer now: `engine`'s model (searched again while missing) and
// the recogniser for `locale`.
OnDeviceEngine onDeviceEngineNow(WhisperEngine& engine, const QLocale& locale);

// Where a Whisper model goes: "<first models folder>/openai_whisper-small/ggml-model.bin".
QString whisperModelPlacement();
// The user's words for a missing Whisper model: says so and names the file to put where.
QString whisperModelMissingText();
// Why no on-device engine can transcribe: no Whisper model, and the system recogniser
// does not serve the language.
QString noOnDeviceEngineText();

}  // namespace qn
