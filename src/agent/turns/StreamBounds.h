#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QTimer>

#include "core/Cancel.h"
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

// A token of a streamed call's own: cancelled when the caller's token is, or when
// `silenceMs` pass without heard() (the timer runs on the constructing thread's event
// loop). expired() tells the two apart. Lives in the frame that reads the answer.
class SilenceBound {
public:
    SilenceBound(const CancelToken& caller, int silenceMs);
    SilenceBound(const SilenceBound&) = delete;
    SilenceBound& operator=(const SilenceBound&) = delete;

    const CancelToken& token() const { return stop_; }
    // The reader waits for the next bytes: the silence starts again.
    void heard();
    bool expired() const { return expired_; }
    int silenceMs() const { return silenceMs_; }
    // The error a call ends with when expired(): "the model sent nothing for 300 seconds".
    QString text() const;

private:
    CancelToken stop_;
    CancelScope forwarded_;
    QTimer timer_;
    int silenceMs_;
    bool expired_ = false;
};

// The whole body of a one-piece answer: at most `bounds.responseBytes` (else
// StreamBoundError), `silence` (when given) counting each wait for bytes.
QCoro::Task<QByteArray> readBoundedBody(HttpStream& http, SilenceBound* silence, StreamBounds bounds);

struct AgentTurnResult;

// Inside a handler: the failure of reading a provider's answer as the caller sees it. A
// passed bound (StreamBoundError) and the silence bound become AgentError::networkError
// naming the bound, carrying `partial` when given; the caller's own cancel and every
// other error are rethrown unchanged.
[[noreturn]] void rethrowStreamFailure(const SilenceBound& silence, const CancelToken& caller,
                                       const AgentTurnResult* partial = nullptr);

}  // namespace qn
