/*
 * Forwards each file to the given or shared engine, passing no language, and awaits its text.
 */
#include "speech/WhisperTranscriber.h"

namespace qn {

QCoro::Task<QString> WhisperTranscriber::transcribe(QString filePath, CancelToken cancel) {
    WhisperEngine& engine = engine_ ? *engine_ : WhisperEngine::shared();
    co_return co_await engine.transcribe(std::move(filePath), std::nullopt, std::move(cancel));
}

}  // namespace qn
