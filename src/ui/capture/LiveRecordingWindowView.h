#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/capture/CaptureRules.h"

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace qn {
class AppStore;
class LiveTranscriptionSession;
}  // namespace qn

namespace qn::ui {

class Spinner;

// The content of the "Live Recording" window: the store's active session as it runs
// (source, time on screen, chunk error, engine start-up, live transcript, rolling
// translation, status) and "Stop & Save". It never starts a session; closing it leaves
// the session recording. It closes its window when the store's session goes from
// present to absent.
class LiveRecordingWindowView : public QWidget {
    Q_OBJECT
public:
    explicit LiveRecordingWindowView(AppStore& store, QWidget* parent = nullptr);
    ~LiveRecordingWindowView() override;

    int elapsed() const { return elapsed_; }
    bool isStopping() const { return isStopping_; }
    bool showTranslation() const { return showTranslation_; }
    QString transcriptText() const;

    // "Stop & Save": stops the shown session and lets the store go of it afterwards.
    void stopSession();
    void toggleTranslation();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildErrorLine();
    QWidget* buildTranscriptPane();
    QWidget* buildStartupRow(QWidget* holder);
    QWidget* buildBatchNote(QWidget* holder);
    QWidget* buildTranslationPane();
    QPushButton* buildTranslationToggle();
    QWidget* buildFooter();
    void addStopShortcuts();
    void connectStore();
    void bindSession();
    void redraw();
    void startTicker();
    void followEnd(QScrollArea* area);
    void watchRange(QScrollArea* area);
    void recolour();
    LiveTranscriptionSession* session() const;

    AppStore& store_;
    QPointer<LiveTranscriptionSession> bound_;
    SessionPresenceWatch presence_;
    QTimer ticker_;
    int elapsed_ = 0;
    bool isStopping_ = false;
    bool showTranslation_ = true;

    QWidget* content_;
    QLabel* sourceLabel_;
    QLabel* batchTag_;
    QLabel* elapsedLabel_;
    QWidget* errorLine_;
    QLabel* errorText_;
    QScrollArea* transcriptArea_;
    QLabel* transcriptLabel_;
    QWidget* startupRow_;
    QLabel* startupStatus_;
    QLabel* startupHint_;
    QWidget* batchNote_;
    QLabel* batchStatus_;
    QWidget* translationPane_;
    QPushButton* translationToggle_;
    QLabel* translationLanguage_;
    QLabel* translationChevron_;
    QScrollArea* translationArea_;
    QLabel* translationLabel_;
    Spinner* footerSpinner_;
    QLabel* footerStatus_;
    QPushButton* stopButton_;
};

}  // namespace qn::ui
