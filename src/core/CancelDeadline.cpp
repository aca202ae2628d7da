/*
 * Joins two causes of cancellation in one token: the caller's cancel, forwarded by a subscription,
 * and a single-shot timer, which alone also sets expired_.
 */
#include "core/CancelDeadline.h"

namespace qn {

// The lambda's copy of stop_ shares its state. stop_ is declared before forwarded_, so it exists
// even when an already cancelled caller runs the callback at once.
CancelDeadline::CancelDeadline(const CancelToken& caller, int deadlineMs)
    : forwarded_(caller, [stop = stop_]() mutable { stop.cancel(); }), deadlineMs_(deadlineMs) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        expired_ = true;
        stop_.cancel();
    });
    timer_.start(deadlineMs_);
}

void CancelDeadline::restart() {
    if (!expired_) timer_.start(deadlineMs_);
}

}  // namespace qn
