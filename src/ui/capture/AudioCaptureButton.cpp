/*
 * Switches a toolbar slot between a "Record" button and a recording indicator, depending on which
 * card the store's active session belongs to. The store's activeSessionChanged signal drives
 * refresh(), which makes the switch; a click on the button opens the capture panel, one at a time.
 */
#include "ui/capture/AudioCaptureButton.h"

#include <QHBoxLayout>

#include "app/capture/LiveTranscriptionSession.h"
#include "app/store/AppStore.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/capture/AudioCapturePanel.h"
#include "ui/capture/LiveRecordingIndicator.h"

namespace qn::ui {

AudioCaptureButton::AudioCaptureButton(AppStore& store, QString cardID, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(std::move(cardID)), record_(new QToolButton(this)) {
    setObjectName(QStringLiteral("audioCaptureButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    record_->setObjectName(QStringLiteral("recordButton"));
    record_->setText(QStringLiteral("Record"));
    record_->setIcon(icon(Symbol::micBadgePlus));
    record_->setIconSize(QSize(px(16), px(16)));
    record_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    record_->setAutoRaise(true);
    record_->setToolTip(helpText());
    row->addWidget(record_);
    connect(record_, &QToolButton::clicked, this, &AudioCaptureButton::openPanel);
    connect(&store_, &AppStore::activeSessionChanged, this, &AudioCaptureButton::refresh);
    refresh();
}

QString AudioCaptureButton::helpText() {
    return QString::fromUtf8("Capture audio — mic or app audio, with transcription and translation");
}

bool AudioCaptureButton::isRecordingThisCard() const {
    const auto& session = store_.activeSession();
    // No session at all counts as not recording this card.
    return session && session->cardID() == cardID_;
}

void AudioCaptureButton::openPanel() {
    // The panel deletes itself on closing, which clears this QPointer; while it is set, the open
    // panel is brought to the front.
    if (panel_) {
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    panel_ = new AudioCapturePanel(store_, cardID_, window());
    panel_->open();
}

void AudioCaptureButton::refresh() {
    if (isRecordingThisCard()) {
        record_->hide();
        // Repeated signals during one recording reuse the indicator, so its count is not
        // restarted.
        if (!indicator_) {
            indicator_ = new LiveRecordingIndicator(this);
            layout()->addWidget(indicator_);
        }
        indicator_->show();
        return;
    }
    // A fresh indicator next time: its count starts from its own showing.
    delete indicator_.data();
    // Any session still active at this point belongs to another card.
    record_->setEnabled(!store_.activeSession());
    record_->show();
}

}  // namespace qn::ui
