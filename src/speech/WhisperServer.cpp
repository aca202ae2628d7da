/*
 * Forwards a recording's requests to the engine, adding one phase report of its own.
 */
#include "speech/WhisperServer.h"

namespace qn {

QCoro::Task<void> WhisperServer::start(WhisperEngine::PhaseCallback onPhase, CancelToken cancel) {
    // Must run before onPhase is moved away below; an empty callback cannot be called.
    if (onPhase) onPhase(StartupPhase::importing);
    co_await engine().prepare(std::move(onPhase), std::move(cancel));
}

QCoro::Task<QString> WhisperServer::transcribe(QString wavPath, std::optional<QString> language, CancelToken cancel) {
    co_return co_await engine().transcribe(std::move(wavPath), std::move(language), std::move(cancel));
}

}  // namespace qn
