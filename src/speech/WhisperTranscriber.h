#pragma once

#include "agent/services/Transcriber.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperModel.h"

namespace qn {

// Transcribes a finished audio file with the on-device Whisper engine, letting the
// engine pick the spoken language. The model choice is kept as a label only. Errors are
// the engine's (WhisperError, WavError, CancelledError), unchanged. Any number of these
// may transcribe at once; their requests queue in the engine.
class WhisperTranscriber : public Transcriber {
public:
    using WhisperModel = qn::WhisperModel;
    using WhisperAvailability = qn::WhisperAvailability;

    // `engine` (for tests) defaults to WhisperEngine::shared().
    explicit WhisperTranscriber(WhisperModel model, WhisperEngine* engine = nullptr)
        : model_(model), engine_(engine) {}

    WhisperModel model() const { return model_; }

    QCoro::Task<QString> transcribe(QString filePath, CancelToken cancel) override;
    using Transcriber::transcribe;
    QCoro::Task<QString> transcribe(QString filePath) { return transcribe(std::move(filePath), CancelToken()); }

private:
    WhisperModel model_;
    WhisperEngine* engine_;
};

}  // namespace qn
