/*
 * Shows one audio block as a rounded row and turns its clicks into playback, transcription or
 * translation. Play goes to the shared AudioPlayback, whose playingChanged signal brings the row
 * up to date, so the row keeps no playing flag of its own. Transcribe and Translate hand a task of
 * the transcription service to runStoreAction and hold a flag until its callback arrives. What is
 * visible is derived in refresh() from those flags and the playback, and failures of either path
 * meet in one alert.
 */
#include "ui/blocks/AudioBlockRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSettings>
#include <QToolButton>

#include "app/store/AppStore.h"
#include "app/store/MediaService.h"
#include "app/store/TranscriptionService.h"
#include "core/Error.h"
#include "core/SettingsKeys.h"
#include "ui/blocks/AudioPlayback.h"
#include "ui/StoreAction.h"
#include "ui/blocks/BlockActions.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/MediaRowRules.h"

namespace qn::ui {

// Widgets whose content depends on state are created empty here; the refresh() at the end fills in
// the duration, the play symbol and what is visible, so it must come after they all exist.
AudioBlockRow::AudioBlockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), block_(block) {
    setObjectName(QStringLiteral("audioBlockRow"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(this);
    panel->setColors(withOpacity(color(ColorRole::secondaryLabel), 0.08));
    outer->addWidget(panel);

    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(px(10), px(6), px(10), px(6));
    row->setSpacing(px(8));
    row->addWidget(symbolLabel(Symbol::waveform, 15, color(ColorRole::secondaryLabel), panel));
    duration_ = textLabel(QString(), TextStyle::subheadline, ColorRole::secondaryLabel, panel);
    duration_->setObjectName(QStringLiteral("durationLabel"));
    row->addWidget(duration_);
    row->addStretch(1);

    play_ = borderlessButton(QString(), Symbol::playFill, TextStyle::caption, color(ColorRole::accent), panel);
    play_->setObjectName(QStringLiteral("playButton"));
    connect(play_, &QToolButton::clicked, this, &AudioBlockRow::togglePlayback);
    row->addWidget(play_);

    auto* divider = new QFrame(panel);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(px(14));
    row->addWidget(divider);

    busy_ = progressLabel(QString(), QStringLiteral("busy"), panel);
    // progressLabel() names its label after the box plus "Label", hence "busyLabel". Changing one
    // name without the other makes this lookup return null, and the next line would dereference
    // it.
    busyText_ = busy_->findChild<QLabel*>(QStringLiteral("busyLabel"));
    busyText_->setFont(styleFont(TextStyle::caption));
    setTextRole(busyText_, ColorRole::secondaryLabel);
    row->addWidget(busy_);

    actions_ = new QWidget(panel);
    auto* actionRow = new QHBoxLayout(actions_);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(px(8));
    auto* transcribeButton =
        borderlessButton(QStringLiteral("Transcribe"), std::nullopt, TextStyle::caption, color(ColorRole::accent), actions_);
    transcribeButton->setObjectName(QStringLiteral("transcribeButton"));
    connect(transcribeButton, &QToolButton::clicked, this, &AudioBlockRow::transcribe);
    actionRow->addWidget(transcribeButton);
    auto* translateButton =
        translateMenuButton(TextStyle::caption, actions_, [this](const QString& language) { translate(language); });
    translateButton->setToolTip(QStringLiteral("Transcribe (if needed) and translate this audio"));
    actionRow->addWidget(translateButton);
    row->addWidget(actions_);

    // The signal is sent for every block that starts or ends, so the row picks out its own id. The
    // id is read when the signal arrives, which keeps this right after setBlock() has put in
    // another block.
    connect(&AudioPlayback::shared(), &AudioPlayback::playingChanged, this, [this](const QString& id) {
        if (id == block_.id) refresh();
    });
    refresh();
}

void AudioBlockRow::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

bool AudioBlockRow::isPlaying() const { return AudioPlayback::shared().isPlaying(block_.id); }

// Safe to repeat at any time: it changes no state, only redraws it. The spinner and the action
// buttons take turns, exactly one of them being visible.
void AudioBlockRow::refresh() {
    duration_->setText(durationText(block_));
    const bool playing = isPlaying();
    const QColor tint = playing ? tintColor(Tint::red) : color(ColorRole::accent);
    setButtonSymbol(play_, playing ? Symbol::stopFill : Symbol::playFill, tint);
    play_->setToolTip(playing ? QStringLiteral("Stop playback") : QStringLiteral("Play audio"));
    const bool busy = transcribing_ || translating_;
    busy_->setVisible(busy);
    // While neither action runs this sets the "Transcribing…" text too, unseen because the box is
    // hidden.
    busyText_->setText(translating_ ? QStringLiteral("Translating…") : QStringLiteral("Transcribing…"));
    actions_->setVisible(!busy);
}

void AudioBlockRow::togglePlayback() {
    AudioPlayback& playback = AudioPlayback::shared();
    if (playback.isPlaying(block_.id)) {
        playback.stop(block_.id);
        return;
    }
    // runPlay() dereferences the artifact id without a check of its own, so this guard has to stay
    // ahead of it.
    if (!block_.artifactID) return;
    runPlay();
}

// Runs up to the co_await within the click and resumes once play() is done. The row may be gone by
// then, so only the local QPointer and the local text are used until the row is known to exist.
QCoro::Task<void> AudioBlockRow::runPlay() {
    QPointer<AudioBlockRow> self(this);
    QString failure;
    try {
        // A false result (no recording found) is dropped, so that case shows no alert; only an
        // exception does.
        auto task = AudioPlayback::shared().play(block_.id, store_.media().artifactReader(), *block_.artifactID);
        co_await std::move(task);
    } catch (const std::exception& e) {
        failure = QStringLiteral("Playback failed: ") + errorText(e);
    }
    if (self && !failure.isEmpty()) showError(failure);
}

void AudioBlockRow::transcribe() {
    // One action at a time: a running transcription blocks a translation and the other way round,
    // also for callers that bypass the hidden buttons.
    if (transcribing_ || translating_) return;
    transcribing_ = true;
    refresh();
    auto task = store_.transcription().transcribeAudio(block_, cardID_);
    // Runs when the action ends, with or without a failure text. The flag has to be cleared on
    // both paths, or the row would stay busy and refuse further actions.
    runStoreAction(this, std::move(task), [this](std::optional<QString> failure) {
        if (failure && !failure->isEmpty()) showError(*failure);
        transcribing_ = false;
        refresh();
    });
}

void AudioBlockRow::translate(const QString& language) {
    if (transcribing_ || translating_) return;
    translating_ = true;
    // Stored before the work starts, so the chosen language is remembered even when the
    // translation fails.
    QSettings().setValue(settingskeys::translateTargetLanguage, language);
    refresh();
    auto task = store_.transcription().translateAudioBlock(block_, language, cardID_);
    runStoreAction(this, std::move(task), [this](std::optional<QString> failure) {
        if (failure && !failure->isEmpty()) showError(*failure);
        translating_ = false;
        refresh();
    });
}

void AudioBlockRow::showError(const QString& message) {
    errorMessage_ = message;
    // A second failure while the alert is open replaces its text instead of stacking another
    // window on top.
    if (alert_) {
        alert_->setInformativeText(message);
        return;
    }
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn’t Complete"), QStringLiteral("Couldn’t Complete"),
                             QMessageBox::Ok, this);
    alert_->setInformativeText(message);
    alert_->setObjectName(QStringLiteral("errorAlert"));
    // Closing deletes the box, and the QPointer alert_ then becomes null by itself, so the next
    // failure builds a new one.
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    connect(alert_, &QMessageBox::finished, this, [this] { errorMessage_.reset(); });
    alert_->open();
}

}  // namespace qn::ui
