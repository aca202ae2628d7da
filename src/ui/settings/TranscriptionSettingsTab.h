#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <optional>

class QButtonGroup;
class QLabel;

namespace qn {
class AppStore;
}

namespace qn::ui {

class SettingsSection;
class SymbolLabel;

// The "Transcription" tab: radio buttons writing "transcription_backend" ("apple",
// "whisper", "deepgram") at each pick; an absent value shows "apple" unwritten. While
// "deepgram" is stored, whether a Deepgram key is stored (the store's credentials as
// last loaded; a load starts each time the tab shows); while "whisper" is stored, or
// while no Whisper model is found, whether the engine's model search finds a model and
// where to put one. Under the choice, the engine a Transcribe runs (the same choice the
// store makes).
class TranscriptionSettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptionSettingsTab(AppStore& store, QWidget* parent = nullptr);

Q_SIGNALS:
    // The Whisper model search ended and its result is shown.
    void whisperStatusShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildBackendSection();
    QWidget* buildDeepgramSection();
    QWidget* buildWhisperSection();
    void refresh();
    QCoro::Task<void> searchWhisperModel();

    AppStore& store_;
    QButtonGroup* group_ = nullptr;
    SettingsSection* deepgram_ = nullptr;
    SymbolLabel* deepgramStatus_ = nullptr;
    SettingsSection* whisper_ = nullptr;
    SymbolLabel* whisperStatus_ = nullptr;
    QLabel* whisperDetail_ = nullptr;
    SymbolLabel* engineLine_ = nullptr;
    // What the latest look-up found: the Whisper model, and the recogniser for the locale.
    std::optional<bool> modelFound_;
    bool speechAvailable_ = false;
};

}  // namespace qn::ui
