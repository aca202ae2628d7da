#pragma once

#include <QTimer>

#include "core/Cancel.h"

namespace qn {

// A token of a piece of work's own: cancelled when the caller's token is, or when
// `deadlineMs` pass (the timer runs on the constructing thread's event loop). expired()
// tells the two apart. A bound on silence rather than on the whole work restarts the
// span each time it hears from the other side. Lives in the frame that does the work.
class CancelDeadline {
public:
    CancelDeadline(const CancelToken& caller, int deadlineMs);
    CancelDeadline(const CancelDeadline&) = delete;
    CancelDeadline& operator=(const CancelDeadline&) = delete;

    const CancelToken& token() const { return stop_; }
    bool expired() const { return expired_; }
    int deadlineMs() const { return deadlineMs_; }
    // The whole span starts again from now (nothing once it has expired).
    void restart();

private:
    CancelToken stop_;
    CancelScope forwarded_;
    QTimer timer_;
    int deadlineMs_;
    bool expired_ = false;
};

}  // namespace qn
