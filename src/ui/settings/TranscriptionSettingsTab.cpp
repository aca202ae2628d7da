/*
 * Builds the three sections of the tab once and keeps them current through refresh(), which reads
 * the stored choice again and sets the radio buttons, the visible sections and the status lines
 * from it. A pick, a change in the store, showing the tab and the end of a model search all lead
 * there. The search runs in the background and leaves its results in modelFound_ and
 * speechAvailable_ for refresh() to use. The build methods must run before the first refresh(),
 * because it uses their widgets without null checks.
 */
#include "ui/settings/TranscriptionSettingsTab.h"

#include <QButtonGroup>
#include <QLocale>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "core/SettingsFile.h"
#include "core/SettingsKeys.h"
#include "core/Background.h"
#include "speech/SpeechTranscriber.h"
#include "speech/WhisperEngine.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/settings/TranscriptionChoice.h"

namespace qn::ui {

namespace {

std::optional<QString> storedBackend() {
    const QVariant v = QSettings().value(settingskeys::transcriptionBackend);
    // A key that was never written reads as an invalid QVariant. Keeping that apart from an empty
    // string matters: absent selects "apple", while an empty string selects no option.
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

}  // namespace

TranscriptionSettingsTab::TranscriptionSettingsTab(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(20), px(20), px(20), px(20));
    layout->setSpacing(px(16));

    layout->addWidget(buildBackendSection());
    layout->addWidget(buildDeepgramSection());
    layout->addWidget(buildWhisperSection());
    layout->addStretch(1);

    // idClicked follows a click and not setChecked(), so the checks that refresh() sets never
    // write the setting back.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        const QList<TranscriptionChoice::Option> all = TranscriptionChoice::options();
        // The id is the position that buildBackendSection() gave the button. The check keeps an id
        // without an option from reading outside the list.
        if (id < 0 || id >= all.size()) return;
        // A value comes back only when the save failed, and it holds the reason for the toast.
        if (const auto why = saveSetting(settingskeys::transcriptionBackend, all[id].value)) {
            store_.setToastMessage(settingNotSavedText(*why));
        }
        // Runs after a failed save too, so the buttons follow what the settings return and not
        // merely the click.
        refresh();
    });
    // A key saved in the API Keys tab reaches the store's credentials and raises this.
    connect(&store_, &AppStore::modelRevisionChanged, this, [this] { refresh(); });
    // No search has ended yet, so this first pass leaves the engine line hidden. The search starts
    // in showEvent().
    refresh();
}

// "Backend": one choice per engine, the engine that will run, and what each is for.
QWidget* TranscriptionSettingsTab::buildBackendSection() {
    auto* backend = new SettingsSection(QStringLiteral("Backend"), this);
    auto* title = new QLabel(QStringLiteral("Transcription"), backend);
    backend->addRow(title);
    group_ = new QButtonGroup(this);
    const QList<TranscriptionChoice::Option> options = TranscriptionChoice::options();
    // The ids 0, 1 and 2 are the positions in options(). refresh() compares them with the result
    // of selectedIndex(), so both must keep using the same list.
    for (qsizetype i = 0; i < options.size(); ++i) {
        auto* button = new QRadioButton(options[i].label, backend);
        button->setObjectName(QStringLiteral("backend-") + options[i].value);
        group_->addButton(button, static_cast<int>(i));
        backend->addRow(button);
    }
    group_->setExclusive(true);
    auto* footer = captionLabel(
        QStringLiteral("System speech and Whisper work for live transcription, batch transcription, and YouTube "
                       "ingest. Deepgram is wired for <b>live transcription only</b> \u2014 batch + YouTube still use "
                       "the local engine."),
        Tone::secondary, TextStyle::caption2, backend);
    // The text carries a <b> tag, which shows as bold only when the label reads it as rich text.
    footer->setTextFormat(Qt::RichText);
    engineLine_ = new SymbolLabel(backend);
    engineLine_->setObjectName(QStringLiteral("engineLine"));
    backend->addRow(engineLine_);
    backend->addFooter(footer);
    return backend;
}

// "Deepgram": what is sent, and whether a key is set.
QWidget* TranscriptionSettingsTab::buildDeepgramSection() {
    deepgram_ = new SettingsSection(QStringLiteral("Deepgram"), this);
    deepgram_->setObjectName(QStringLiteral("deepgramSection"));
    auto* deepgramText = captionLabel(
        QStringLiteral("Live recording will send VAD-detected chunks to Deepgram's API as they're captured. Add your key "
                       "in <b>Settings \u2192 API Keys \u2192 Deepgram</b>."),
        Tone::secondary, TextStyle::caption, deepgram_);
    deepgramText->setTextFormat(Qt::RichText);
    deepgram_->addRow(deepgramText);
    deepgramStatus_ = new SymbolLabel(deepgram_);
    deepgramStatus_->setObjectName(QStringLiteral("deepgramStatus"));
    deepgram_->addRow(deepgramStatus_);
    return deepgram_;
}

// "Whisper": the model found, or why none is.
QWidget* TranscriptionSettingsTab::buildWhisperSection() {
    whisper_ = new SettingsSection(QStringLiteral("Whisper"), this);
    whisper_->setObjectName(QStringLiteral("whisperSection"));
    whisperStatus_ = new SymbolLabel(whisper_);
    whisperStatus_->setObjectName(QStringLiteral("whisperStatus"));
    // Stands until the first search ends; refresh() does not touch this line.
    whisperStatus_->set(std::nullopt, QStringLiteral("Looking for a model\u2026"), Tone::secondary,
                        TextStyle::body);
    whisperDetail_ = captionLabel(QString(), Tone::secondary, TextStyle::caption, whisper_);
    whisperDetail_->setObjectName(QStringLiteral("whisperDetail"));
    // The detail names folders, and selectable text lets the user copy a path.
    whisperDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    whisper_->addRow(whisperStatus_);
    whisper_->addRow(whisperDetail_);
    return whisper_;
}

// Shows what is already known at once, then starts the slower look-ups. Since this happens at each
// show, a model file added in the meantime is noticed when the user comes back to the tab.
void TranscriptionSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    store_.loadCredsInBackground();
    searchWhisperModel();
}

void TranscriptionSettingsTab::refresh() {
    const std::optional<QString> stored = storedBackend();
    {
        // Holds back the group's own signals while the checks change from code.
        const QSignalBlocker block(group_);
        const std::optional<qsizetype> index = TranscriptionChoice::selectedIndex(stored);
        // An exclusive group does not let its checked button be unchecked. Lifting that for the
        // loop allows all buttons to be off, which is the state for an unknown stored value.
        group_->setExclusive(false);
        // The index is tested before it is read. For "whisper" it is 1, so only the button with id
        // 1 ends up checked.
        for (QAbstractButton* b : group_->buttons()) b->setChecked(index && group_->id(b) == *index);
        group_->setExclusive(true);
    }
    const TranscriptionChoice::Extra extra = TranscriptionChoice::extraSection(stored);
    deepgram_->setVisible(extra == TranscriptionChoice::Extra::deepgram);
    // Until a search has ended the model counts as found. Otherwise the section would appear under
    // "apple" and vanish again once a model turns up.
    whisper_->setVisible(TranscriptionChoice::showsWhisperSection(stored, modelFound_.value_or(true)));
    engineLine_->setVisible(modelFound_.has_value());
    // Empty means that no search has ended, which differs from false, a search that found nothing.
    // Only a finished search gives pickTranscriber() real input.
    if (modelFound_) {
        // An unset model name is passed on as nullopt, not as an empty string.
        const QVariant model = QSettings().value(settingskeys::whisperModel);
        const TranscriberPick pick = pickTranscriber(stored, model.isValid() ? std::optional(model.toString()) : std::nullopt,
                                                     speechAvailable_, *modelFound_);
        const TranscriptionChoice::EngineLine line = TranscriptionChoice::engineLine(stored, pick);
        engineLine_->set(line.warning ? Symbol::exclamationmarkTriangleFill : Symbol::checkmarkCircleFill, line.text,
                         line.warning ? Tone::orange : Tone::secondary, TextStyle::caption);
    }
    // Set even while the section is hidden, so the status is already right when "deepgram" is
    // picked.
    if (TranscriptionChoice::deepgramConfigured(store_.knownCreds())) {
        deepgramStatus_->set(Symbol::checkmarkCircleFill, QStringLiteral("Deepgram API key configured"), Tone::green,
                             TextStyle::body);
    } else {
        deepgramStatus_->set(Symbol::xmarkCircleFill, QStringLiteral("Deepgram API key not set"), Tone::red,
                             TextStyle::body);
    }
}

QCoro::Task<void> TranscriptionSettingsTab::searchWhisperModel() {
    // Becomes null if the tab is destroyed while the search runs.
    QPointer<TranscriptionSettingsTab> self(this);
    struct Found {
        std::optional<QString> folder;
        QStringList searched;
        bool speech = false;
    };
    // The shared engine's own search: a model it finds serves the next transcription.
    auto search = [] {
        // Captures nothing and returns its results by value, so the background work touches no
        // widget and no member of the tab.
        return Found{WhisperEngine::shared().currentModelFolder(), WhisperEngine::modelSearchCandidates(),
                     SpeechTranscriber::isAvailable(QLocale::system())};
    };
    auto task = inBackground(std::move(search));
    const Found found = co_await std::move(task);
    // Must come before the first use of a member after the wait, since the tab may be gone.
    if (!self) co_return;
    const TranscriptionChoice::WhisperStatus status = TranscriptionChoice::whisperStatus(found.folder, found.searched);
    whisperStatus_->set(status.found ? Symbol::checkmarkSealFill : Symbol::xmarkCircleFill, status.headline,
                        status.found ? Tone::green : Tone::orange, TextStyle::body);
    whisperDetail_->setText(status.detail);
    // Both results are stored before refresh(), which hands them to pickTranscriber() together.
    // The signal comes last, so a listener finds the whole tab up to date.
    modelFound_ = found.folder.has_value();
    speechAvailable_ = found.speech;
    refresh();
    Q_EMIT whisperStatusShown();
}

}  // namespace qn::ui
