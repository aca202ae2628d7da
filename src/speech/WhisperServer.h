#pragma once

#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

#include "speech/StartupPhase.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperModel.h"

namespace qn {

// The Whisper side of one live recording. It holds only the model choice (a label) and
// hands everything to the engine; stop() leaves the engine loaded for later sessions.
class WhisperServer {
public:
    using StartupPhase = qn::StartupPhase;

    // `engine` (for tests) defaults to WhisperEngine::shared().
    explicit WhisperServer(WhisperModel model, WhisperEngine* engine = nullptr)
        : model_(model), engine_(engine) {}

    WhisperModel model() const { return model_; }

    // Reports `importing`, then prepares the engine with the same callback.
    QCoro::Task<void> start(WhisperEngine::PhaseCallback onPhase = {}, CancelToken cancel = {});
    QCoro::Task<QString> transcribe(QString wavPath, std::optional<QString> language = std::nullopt,
                                    CancelToken cancel = {});
    // Does nothing: the shared model stays loaded.
    void stop() {}

private:
    WhisperEngine& engine() const { return engine_ ? *engine_ : WhisperEngine::shared(); }

    WhisperModel model_;
    WhisperEngine* engine_;
};

}  // namespace qn
