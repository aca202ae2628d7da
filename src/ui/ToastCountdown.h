#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace qn::ui {

// The toast's clock. Each distinct text gets its own full time: a new text restarts
// the countdown, the same text again does not, no text stops it. When a countdown runs
// out, expired() asks the owner to clear the toast.
class ToastCountdown : public QObject {
    Q_OBJECT
public:
    explicit ToastCountdown(QObject* parent = nullptr);

    // The text now shown (none: the toast is gone).
    void show(const std::optional<QString>& text);
    bool isRunning() const { return timer_.isActive(); }
    const std::optional<QString>& text() const { return text_; }
    int remainingMs() const { return timer_.remainingTime(); }

Q_SIGNALS:
    void expired();

private:
    QTimer timer_;
    std::optional<QString> text_;
};

}  // namespace qn::ui
