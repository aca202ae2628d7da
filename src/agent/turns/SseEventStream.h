#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <optional>

#include "agent/turns/SseLineReader.h"
#include "agent/turns/StreamBounds.h"

namespace qn {

class HttpStream;

// The "data: " payloads of a streamed reply, read as its bytes arrive. Other lines
// (event names, ids, comments) are passed over, but count like every other byte: the
// whole answer is bounded by `bounds.responseBytes` and each line by
// `bounds.lineBytes` (StreamBoundError). `silence`, when given, counts the wait for the
// end of the next line from the end of the last one.
class SseEventStream {
public:
    explicit SseEventStream(HttpStream& http, CancelDeadline* silence = nullptr, StreamBounds bounds = streamBounds())
        : http_(http), silence_(silence), bounds_(bounds), lines_(bounds.lineBytes) {}

    // Before the first next(): when the answer is one JSON document instead of events
    // (its first byte after white space opens an object or an array), that whole
    // document (bounded like a stream); otherwise nothing, and next() reads the events.
    QCoro::Task<std::optional<QByteArray>> jsonInsteadOfEvents();

    // The next payload, or nothing at the end of the body. Throws what the stream
    // throws (TransportError, CancelledError) and StreamBoundError.
    QCoro::Task<std::optional<QByteArray>> next();

private:
    // The next chunk of the body (empty at its end), counted against the bound.
    QCoro::Task<QByteArray> read();

    HttpStream& http_;
    CancelDeadline* silence_;
    StreamBounds bounds_;
    SseLineReader lines_;
    qint64 received_ = 0;
    bool ended_ = false;
    bool lineEnded_ = true;  // since the silence last started again
};

}  // namespace qn
