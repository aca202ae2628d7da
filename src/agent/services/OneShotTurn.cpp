/*
 * Runs one model turn for the text services: makes a backend, streams a single user message
 * through it and returns the reply's content.
 */
#include "agent/services/OneShotTurn.h"

namespace qn {

// Everything is taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle once the caller returns before the turn ends.
QCoro::Task<QString> runOneShotTurn(BackendMaker makeBackend, ModelID model, Creds creds, Spell spell,
                                    QString text,
                                    std::function<void(const BackendFactory::Error&)> factoryFailure,
                                    CancelToken cancel) {
    std::shared_ptr<InferenceBackend> backend;
    try {
        backend = makeBackend(model, creds);
    } catch (const BackendFactory::Error& error) {
        factoryFailure(error);
        throw;  // a handler that did not throw leaves the factory's own error
    }
    const QList<AgentMessage> messages = {
        AgentMessage{.role = AgentMessage::Role::user, .content = std::move(text)}};
    const OnDelta ignore = [](QString) -> QCoro::Task<void> { co_return; };
    const AgentTurnResult result =
        co_await backend->stream(messages, spell, QList<AgentTool>(), ignore, cancel);
    co_return result.content;
}

}  // namespace qn
