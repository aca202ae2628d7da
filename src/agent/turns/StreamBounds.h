#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

#include "core/Cancel.h"
#include "core/CancelDeadline.h"
#include "core/Error.h"
#include "core/TestSeams.h"

namespace qn {

class HttpStream;

// What one provider answer may send. A line (or event) of a stream and the whole answer
// are bounded in bytes, the wait for the next byte in time: a model may think for
// minutes before its first word, but a server that sends nothing at all for longer
// than the silence bound has gone.
struct StreamBounds {
    static constexpr qsizetype kLineBytes = 4 * 1024 * 1024;
    static constexpr qint64 kResponseBytes = 64 * 1024 * 1024;
    static constexpr int kSilenceMs = 300'000;

    qsizetype lineBytes = kLineBytes;
    qint64 responseBytes = kResponseBytes;
    int silenceMs = kSilenceMs;
};

// The bounds every provider answer is read with.
QN_SEAM(StreamBounds) streamBounds();

// An answer that passed one of its bounds; the message names the bound.
class StreamBoundError : public Error {
public:
    using Error::Error;
};

// "larger than 64 MiB", "longer than 4 MiB": a byte count in the largest whole unit.
QString byteSizeText(qint64 bytes);

// The error a call ends with when its silence bound expired: "the model sent nothing for
// 300 seconds". The bound is a CancelDeadline the reader restarts each time it hears
// from the server.
QString silenceText(int silenceMs);

// The whole body of a one-piece answer: at most `bounds.responseBytes` (else
// StreamBoundError), `silence` (when given) counting each wait for bytes.
QCoro::Task<QByteArray> readBoundedBody(HttpStream& http, CancelDeadline* silence, StreamBounds bounds);

struct AgentTurnResult;

// Inside a handler: the failure of reading a provider's answer as the caller sees it. A
// passed bound (StreamBoundError) and the silence bound become AgentError::networkError
// naming the bound, carrying `partial` when given; the caller's own cancel and every
// other error are rethrown unchanged.
[[noreturn]] void rethrowStreamFailure(const CancelDeadline& silence, const CancelToken& caller,
                                       const AgentTurnResult* partial = nullptr);

}  // namespace qn
