#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "core/TestSeams.h"

class QLabel;
class QTimer;

namespace qn {
class AgentRunner;
}

namespace qn::ui {

// "Streaming · Ns" under a reply while it streams, redrawn on a fixed tick from the
// runner's stream times; it keeps no state of its own.
class StreamingProgressCaption : public QWidget {
    Q_OBJECT
public:
    explicit StreamingProgressCaption(AgentRunner* runner, QWidget* parent = nullptr);

    // Redraws for the time `now` (the tick passes the current time).
    void refresh(const QDateTime& now);
    QString text() const;

    // The clock the tick reads (tests change it).
    static QN_SEAM(std::function<QDateTime()>) clock();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<AgentRunner> runner_;
    QLabel* text_ = nullptr;
    QTimer* tick_ = nullptr;
};

}  // namespace qn::ui
