#pragma once

#include <memory>

#include "agent/services/Transcriber.h"

namespace qn {

// The transcriber for a stored audio file, chosen from the settings:
// "transcription_backend" exactly "whisper" gives the on-device Whisper engine with the
// "whisper_model" setting; any other value (absent included) the system speech
// recogniser for the current locale, or Whisper "base" when there is none.
std::unique_ptr<Transcriber> makeSettingsTranscriber();

}  // namespace qn
