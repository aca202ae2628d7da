#pragma once

#include <QTimer>

#include "core/Cancel.h"

namespace qn {

// A token of a request's own: cancelled when the caller's token is, or when `deadlineMs`
// pass (the timer runs on the constructing thread's event loop). expired() tells the two
// apart. Lives in the frame that does the work.
class CancelDeadline {
public:
    CancelDeadline(const CancelToken& caller, int deadlineMs);
    CancelDeadline(const CancelDeadline&) = delete;
    CancelDeadline& operator=(const CancelDeadline&) = delete;

    const CancelToken& token() const { return stop_; }
    bool expired() const { return expired_; }

private:
    CancelToken stop_;
    CancelScope forwarded_;
    QTimer timer_;
    bool expired_ = false;
};

}  // namespace qn
