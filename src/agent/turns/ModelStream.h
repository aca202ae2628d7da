#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "agent/turns/AgentTurnResult.h"
#include "agent/turns/InferenceBackend.h"
#include "core/Cancel.h"
#include "net/HttpClient.h"

namespace qn {

class CancelDeadline;
class HttpStream;

// What one event of a streamed answer hands to the callbacks (empty pieces are not).
struct StreamPieces {
    QString reasoning;
    QString text;
};

// One wire form of a model's streamed answer (Anthropic's Messages, chat completions,
// OpenAI's Responses): what its head, its events and a whole-document answer mean. The
// reading itself (bounds, silence, callbacks, failures) is streamModelTurn's.
class StreamWire {
public:
    virtual ~StreamWire() = default;
    // Returns when the answer's head says an answer follows (a 2xx HTTP status); else
    // throws AgentError, having read what it needs of the error body. `silence` counts
    // each wait for bytes.
    virtual QCoro::Task<void> checkHead(HttpStream& http, CancelDeadline& silence) = 0;
    // Reads one event payload into `out`. False when no more events are to come. Throws
    // AgentError for a failure the server reports inside its answer.
    virtual bool read(QByteArrayView payload, StreamPieces& out) = 0;
    // Whether the answer's end marker has arrived: the answer is whole.
    virtual bool ended() const = 0;
    // The turn as gathered so far.
    virtual AgentTurnResult result() const = 0;
    // A whole answer sent as one JSON document (a server that ignored "stream", or a
    // call that asked for one document). Throws AgentError when it is none.
    virtual AgentTurnResult readDocument(const QByteArray& document) const = 0;
};

// One model turn as it is sent.
struct ModelCall {
    HttpCall http;
    std::unique_ptr<StreamWire> wire;
    bool events = true;  // false: the answer is asked for as one JSON document
    QString secret;      // blanked out of every error text that quotes the provider
};

// Sends the call and reads its answer as it arrives, within streamBounds(): each piece
// goes to the callbacks (reasoning first, then text) before the next is read.
//
// An answer that ends before its end marker is AgentError::cutOff with what arrived; a
// passed bound or the silence bound is AgentError::networkError naming it, with what
// arrived as the partial reply. An answer whose end marker arrived is whole: a failure
// after it (a connection closed short, silence, bytes past a bound) loses nothing.
// TransportError for a failed transfer, CancelledError when `cancel` was cancelled.
QCoro::Task<AgentTurnResult> streamModelTurn(ModelCall call, OnDelta onDelta, OnReasoning onReasoning,
                                             CancelToken cancel);

}  // namespace qn
