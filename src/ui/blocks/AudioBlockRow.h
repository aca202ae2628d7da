#pragma once

#include <QPointer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "blocks/Block.h"

class QLabel;
class QMessageBox;
class QToolButton;

namespace qn {
class AppStore;
}

namespace qn::ui {

// An audio block of the card: its length, play/stop, "Transcribe" and the "Translate"
// menu. Playback runs in AudioPlayback (it outlives the row); the actions are store
// operations, and their failures show in the "Couldn’t Complete" alert.
class AudioBlockRow : public QWidget {
    Q_OBJECT
public:
    AudioBlockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);

    bool isTranscribing() const { return transcribing_; }
    bool isTranslating() const { return translating_; }
    bool isPlaying() const;
    // The alert's text while it is shown.
    std::optional<QString> errorMessage() const { return errorMessage_; }

    void togglePlayback();
    void transcribe();
    void translate(const QString& language);

private:
    QCoro::Task<void> runPlay();
    void showError(const QString& message);
    void refresh();

    AppStore& store_;
    QString cardID_;
    Block block_;
    bool transcribing_ = false;
    bool translating_ = false;
    std::optional<QString> errorMessage_;

    QLabel* duration_;
    QToolButton* play_;
    QWidget* actions_;
    QWidget* busy_;
    QLabel* busyText_;
    QPointer<QMessageBox> alert_;
};

}  // namespace qn::ui
