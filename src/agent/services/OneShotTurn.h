#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "agent/providers/BackendFactory.h"
#include "agent/turns/InferenceBackend.h"
#include "config/Creds.h"
#include "core/Cancel.h"
#include "spells/ModelID.h"
#include "spells/Spell.h"

namespace qn {

// Makes the backend for a model; BackendFactory::backend unless a test puts in its own.
using BackendMaker = std::function<std::shared_ptr<InferenceBackend>(const ModelID&, const Creds&)>;

// One model turn of the one-shot text services: a backend for `model` from `creds`,
// `text` as the only user message, `spell` as the system prompt and model, no tools,
// the streamed pieces ignored; returns the reply's content unchanged. A
// BackendFactory::Error is handed to `factoryFailure`, which throws the service's own
// error; every other failure (the backend's AgentError, TransportError,
// CancelledError) passes through unchanged.
QCoro::Task<QString> runOneShotTurn(BackendMaker makeBackend, ModelID model, Creds creds, Spell spell,
                                    QString text,
                                    std::function<void(const BackendFactory::Error&)> factoryFailure,
                                    CancelToken cancel);

}  // namespace qn
