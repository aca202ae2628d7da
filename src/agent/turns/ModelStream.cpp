#include "agent/turns/ModelStream.h"

#include <optional>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "agent/turns/SseEventStream.h"
#include "agent/turns/StreamBounds.h"
#include "core/CancelDeadline.h"

namespace qn {
namespace {

// Every argument is the caller's, alive until this is awaited. (Named values only: a
// braced temporary handed to a coroutine is destroyed twice by this compiler.)
QCoro::Task<void> handOn(const StreamPieces& pieces, const OnDelta& onDelta, const OnReasoning& onReasoning) {
    if (!pieces.reasoning.isEmpty() && onReasoning) co_await onReasoning(pieces.reasoning);
    if (!pieces.text.isEmpty() && onDelta) co_await onDelta(pieces.text);
}

QCoro::Task<AgentTurnResult> readDocument(HttpStream& http, StreamWire& wire, CancelDeadline& silence,
                                          const OnDelta& onDelta, const OnReasoning& onReasoning) {
    const QByteArray body = co_await readBoundedBody(http, &silence, streamBounds());
    AgentTurnResult whole = wire.readDocument(body);
    const StreamPieces pieces{whole.reasoningText, whole.content};
    co_await handOn(pieces, onDelta, onReasoning);
    co_return whole;
}

QCoro::Task<AgentTurnResult> readEvents(HttpStream& http, StreamWire& wire, CancelDeadline& silence,
                                        const OnDelta& onDelta, const OnReasoning& onReasoning,
                                        const CancelToken& caller) {
    SseEventStream events(http, &silence);
    // A server that ignored "stream" answers with the whole reply.
    if (const std::optional<QByteArray> document = co_await events.jsonInsteadOfEvents()) {
        AgentTurnResult whole = wire.readDocument(*document);
        const StreamPieces pieces{whole.reasoningText, whole.content};
        co_await handOn(pieces, onDelta, onReasoning);
        co_return whole;
    }
    while (const std::optional<QByteArray> payload = co_await events.next()) {
        StreamPieces pieces;
        const bool more = wire.read(*payload, pieces);
        // Most events add nothing (pings, bookkeeping): no callback is awaited for them.
        if (!pieces.reasoning.isEmpty() || !pieces.text.isEmpty()) co_await handOn(pieces, onDelta, onReasoning);
        caller.throwIfCancelled();
        if (!more) break;
    }
    // The body ended without the end marker: what arrived is only part of the answer.
    if (!wire.ended()) throw AgentError::cutOff(wire.result());
    co_return wire.result();
}

}  // namespace

QCoro::Task<AgentTurnResult> streamModelTurn(ModelCall call, OnDelta onDelta, OnReasoning onReasoning,
                                             CancelToken cancel) {
    StreamWire& wire = *call.wire;
    // The call's own token: the caller's, or the silence bound's when the server sends
    // nothing for too long.
    CancelDeadline silence(cancel, streamBounds().silenceMs);
    std::optional<AgentTurnResult> answer;
    // A transfer that failed, passed a bound or fell silent: after the end marker nothing
    // more was needed, so the answer stands, unless the caller itself gave up on it. Any
    // other failure is never taken for an answer.
    auto afterTransferFailure = [&] {
        if (!wire.ended() || cancel.isCancelled()) {
            const AgentTurnResult partial = wire.result();
            rethrowStreamFailure(silence, cancel, &partial);
        }
    };
    try {
        const std::unique_ptr<HttpStream> http = co_await HttpStream::send(std::move(call.http), silence.token());
        co_await wire.checkHead(*http, silence);
        if (call.events) {
            answer = co_await readEvents(*http, wire, silence, onDelta, onReasoning, cancel);
        } else {
            answer = co_await readDocument(*http, wire, silence, onDelta, onReasoning);
        }
    } catch (const AgentError& error) {
        // The provider's own text is shown; make sure it cannot echo the key.
        throw error.withoutSecret(call.secret);
    } catch (const TransportError&) {
        afterTransferFailure();
    } catch (const StreamBoundError&) {
        afterTransferFailure();
    } catch (const CancelledError&) {
        afterTransferFailure();
    }
    co_return answer ? std::move(*answer) : wire.result();
}

}  // namespace qn
