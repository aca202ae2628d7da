#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

#include "agent/turns/AgentMessage.h"
#include "agent/turns/AgentTool.h"
#include "agent/turns/AgentTurnResult.h"
#include "core/Cancel.h"
#include "spells/Spell.h"

namespace qn {

// Receives one piece of streamed text. The backend awaits each call before it reads
// on, so pieces arrive one at a time, in stream order, never concurrently.
using OnDelta = std::function<QCoro::Task<void>(QString)>;
// Same form, for reasoning (thinking) text. An empty function means "absent".
using OnReasoning = std::function<QCoro::Task<void>(QString)>;

// The provider-neutral model turn: a history, a spell (model and system prompt) and
// the offered tools go in, the reply streams out through the callbacks, and one
// result comes back.
//
// Implementations keep no state between calls, so one backend may serve several
// calls at once. They read the arguments before their first suspension, so the
// caller's lists and spell may be temporaries of the awaiting expression.
//
// Failures: AgentError for the provider's answers (missing key, HTTP status, ...),
// TransportError (agent/Network.h) for a failed transfer, CancelledError when
// `cancel` was cancelled; cancelling aborts the transfer at once.
class InferenceBackend {
public:
    virtual ~InferenceBackend() = default;

    virtual QCoro::Task<AgentTurnResult> stream(const QList<AgentMessage>& messages, const Spell& spell,
                                                const QList<AgentTool>& tools, OnDelta onDelta,
                                                OnReasoning onReasoning, CancelToken cancel) = 0;

    // The same call without a reasoning callback (reasoning is still collected into
    // the result).
    QCoro::Task<AgentTurnResult> stream(const QList<AgentMessage>& messages, const Spell& spell,
                                        const QList<AgentTool>& tools, OnDelta onDelta,
                                        CancelToken cancel = CancelToken()) {
        return stream(messages, spell, tools, std::move(onDelta), OnReasoning(), std::move(cancel));
    }
};

}  // namespace qn
