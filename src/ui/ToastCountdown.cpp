/*
 * Times a toast with one single-shot timer, whose duration is read at each start.
 */
#include "ui/ToastCountdown.h"

#include "ui/Timings.h"

namespace qn::ui {

ToastCountdown::ToastCountdown(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Cleared before the signal, so a slot that calls show() again starts from no text.
        text_.reset();
        Q_EMIT expired();
    });
}

void ToastCountdown::show(const std::optional<QString>& text) {
    if (!text) {
        timer_.stop();  // a cancelled countdown clears nothing
        text_.reset();
        return;
    }
    if (text_ == text && timer_.isActive()) return;
    text_ = text;
    timer_.start(timings().toastMs);
}

}  // namespace qn::ui
