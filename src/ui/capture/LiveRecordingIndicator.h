#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace qn::ui {

class PulsingDot;

// Stands in the card editor's toolbar for the record button of the card being recorded:
// a pulsing red dot, how long the indicator has been on screen ("mm:ss", counted from
// its showing, not from the recording's start) and "Show", which brings up the one
// "Live Recording" window.
class LiveRecordingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LiveRecordingIndicator(QWidget* parent = nullptr);

    int elapsed() const { return elapsed_; }
    QString elapsedText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recolour();

    PulsingDot* dot_;
    QLabel* time_;
    QPushButton* show_;
    QTimer ticker_;
    int elapsed_ = 0;
};

}  // namespace qn::ui
