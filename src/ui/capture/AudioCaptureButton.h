#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include "ui/capture/AudioCapturePanel.h"
#include "ui/capture/LiveRecordingIndicator.h"

namespace qn {
class AppStore;
}

namespace qn::ui {

// The card editor's toolbar item for audio capture. For a card that is not being
// recorded: "Record", which opens the capture panel for the card, disabled while any
// other card records. For the card the store's active session records into: the
// recording indicator in its place.
class AudioCaptureButton : public QWidget {
    Q_OBJECT
public:
    AudioCaptureButton(AppStore& store, QString cardID, QWidget* parent = nullptr);

    static QString helpText();

    const QString& cardID() const { return cardID_; }
    bool isRecordingThisCard() const;
    QToolButton* recordButton() const { return record_; }
    LiveRecordingIndicator* indicator() const { return indicator_; }
    AudioCapturePanel* panel() const { return panel_; }

    // Opens the capture panel for the card (what "Record" does).
    void openPanel();

private:
    void refresh();

    AppStore& store_;
    const QString cardID_;
    QToolButton* record_;
    QPointer<LiveRecordingIndicator> indicator_;
    QPointer<AudioCapturePanel> panel_;
};

}  // namespace qn::ui
