#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <optional>

#include "agent/turns/SseLineReader.h"

namespace qn {

class HttpStream;

// The "data: " payloads of a streamed reply, read as its bytes arrive. Other lines
// (event names, ids, comments) are passed over.
class SseEventStream {
public:
    explicit SseEventStream(HttpStream& http) : http_(http) {}

    // The next payload, or nothing at the end of the body. Throws what the stream
    // throws (TransportError, CancelledError).
    QCoro::Task<std::optional<QByteArray>> next();

private:
    HttpStream& http_;
    SseLineReader lines_;
    bool ended_ = false;
};

}  // namespace qn
