/*
 * Lets the user choose how to record audio for a card, checks the permissions, and starts the
 * recording. phase_ decides which body shows, choices_ holds what the user picked, and refresh()
 * derives every widget's state from these and from the results of the background lookups. The
 * first showing starts those lookups: apps, permissions, credentials and the on-device engine.
 * Each is a coroutine that holds a QPointer to the panel and checks it after waiting, as the panel
 * may be deleted meanwhile. startRecording() turns the choices into a plan; runStart() then closes
 * the panel or shows the failure.
 */
#include "ui/capture/AudioCapturePanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "core/Background.h"
#include "core/SettingsKeys.h"
#include "platform/RelaunchHelper.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/capture/CaptureColors.h"
#include "ui/capture/CaptureStart.h"

namespace qn::ui {

namespace {

// Plain text matters because some of these labels later get text from elsewhere, such as a failure
// message, which must not be read as markup. Wrapping lets long lines fit the panel's fixed width.
QLabel* textLabel(const QString& text, TextStyle style, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(text, parent);
    l->setFont(styleFont(style, weight));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* iconLabel(Symbol symbol, double sizePt, const QColor& tint, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(pixmap(symbol, px(sizePt), tint, parent->devicePixelRatioF()));
    // Two points wider than the symbol: a 13-point symbol gets px(13) + px(2).
    l->setFixedWidth(px(sizePt) + px(2));
    return l;
}

// A symbol beside a text, both in one colour.
QWidget* symbolLabel(Symbol symbol, const QString& text, TextStyle style, QFont::Weight weight, const QColor& colour,
                     QWidget* parent, const QString& name = {}) {
    auto* row = new QWidget(parent);
    if (!name.isEmpty()) row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(5));
    // iconLabel() takes points, so the font's pixel size is converted back to make the symbol as
    // large as the text. A font without a pixel size reports -1, and 13 points is used instead.
    const double size = styleFont(style, weight).pixelSize() > 0 ? points(styleFont(style, weight).pixelSize()) : 13;
    h->addWidget(iconLabel(symbol, size, colour, row), 0, Qt::AlignVCenter);
    QLabel* label = textLabel(text, style, row, weight);
    setTextColor(label, colour);
    h->addWidget(label, 1);
    return row;
}

// A container whose contents sit `points` in from the leading edge.
QWidget* indented(QWidget* parent, QVBoxLayout** inner, double indentPt) {
    // Two results: the box, which the caller places, and through inner its layout, which the
    // caller fills. The box owns the layout.
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(px(indentPt), 0, 0, 0);
    v->setSpacing(px(6));
    *inner = v;
    return box;
}

// Push buttons inside a QDialog are auto-default unless told otherwise, so both flags are cleared
// on each button made here.
QPushButton* plainButton(const QString& text, QWidget* parent, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);  // plain Return never presses a button here
    b->setDefault(false);
    return b;
}

}  // namespace

// The function sits in a static that is made at the first call and shared by all panels.
// loadApps() fetches it and then calls it, hence the two pairs of parentheses there.
QN_SEAM(AudioCapturePanel::AppLister) AudioCapturePanel::appLister() {
    static AppLister lister = [] { return SystemAudioRecorder::listApps(); };
    return lister;
}

// The argument says whether screen recording is needed too; probe() passes true when app audio is
// the source and false for the microphone.
QN_SEAM(AudioCapturePanel::Prober) AudioCapturePanel::prober() {
    static Prober probe = [](bool needsScreenRecording) {
        return PermissionPreflight::probeInBackground(needsScreenRecording);
    };
    return probe;
}

// Returns a reference, so the check itself can be replaced. The default looks the settings command
// up once and keeps the answer for the life of the process, so a command installed later is not
// noticed until a restart.
std::function<bool()>& AudioCapturePanel::canOpenSoundSettings() {
    static std::function<bool()> can = [] {
        static const bool found = PermissionPreflight::soundSettingsCommand().has_value();
        return found;
    };
    return can;
}

AudioCapturePanel::AudioCapturePanel(AppStore& store, QString cardID, QWidget* parent)
    : QDialog(parent), store_(store), cardID_(std::move(cardID)) {
    setObjectName(QStringLiteral("audioCapturePanel"));
    setWindowTitle(QStringLiteral("Capture Audio"));
    setWindowModality(Qt::WindowModal);
    // Closing deletes the panel, so a coroutine that resumes afterwards must check its QPointer
    // before touching a member.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(px(20), px(20), px(20), px(20));
    v->setSpacing(0);
    // The dialog follows its layout's size hint, so it shrinks and grows as refresh() swaps one
    // body for another, and the user cannot resize it.
    v->setSizeConstraint(QLayout::SetFixedSize);
    // 420 points wide: every row is the width inside the margins.
    QWidget* header = buildHeader();
    // All four bodies are built up front and later only shown or hidden. They must exist before
    // the first refresh(), which touches widgets in each of them.
    configBody_ = buildConfigBody();
    explainer_ = buildExplainer();
    processingBody_ = buildProcessingBody();
    failedBody_ = buildFailedBody();
    v->addWidget(header);
    v->addSpacing(px(16));
    for (QWidget* w : {header, configBody_, explainer_, processingBody_, failedBody_}) {
        // 420 less 20 on either side leaves 380 points for each row.
        w->setFixedWidth(px(420 - 2 * 20));
        // The header is already in the layout, with the 16-point gap after it.
        if (w != header) v->addWidget(w);
    }

    // Ctrl+Return starts and Ctrl+Escape cancels or dismisses; plain Return and Escape
    // do neither.
    auto* start = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    // Qt tells the keypad's Enter from the main Return, so it needs a shortcut of its own.
    auto* startEnter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    for (QShortcut* s : {start, startEnter}) {
        connect(s, &QShortcut::activated, this, [this] {
            // The shortcut bypasses the button and has to repeat its conditions. The phase alone
            // is not enough: it is still config while the permission explainer covers the
            // settings.
            if (phase_.kind == CapturePhase::Kind::config && configBody_->isVisible() && startButton_->isEnabled())
                startRecording();
        });
    }
    auto* cancelKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Escape), this);
    connect(cancelKey, &QShortcut::activated, this, &AudioCapturePanel::cancel);
    // A change of model can decide whether the card has a backend to translate with, which
    // refresh() asks the store.
    connect(&store_, &AppStore::modelRevisionChanged, this, &AudioCapturePanel::refresh);
    refresh();
}

AudioCapturePanel::~AudioCapturePanel() = default;

QWidget* AudioCapturePanel::buildHeader() {
    auto* header = new QWidget(this);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(8));
    // Icon and title stay empty here; refresh() sets them to suit the phase.
    headerIcon_ = new QLabel(header);
    headerIcon_->setObjectName(QStringLiteral("panelHeaderIcon"));
    h->addWidget(headerIcon_, 0, Qt::AlignVCenter);
    headerTitle_ = textLabel(QString(), TextStyle::headline, header, QFont::DemiBold);
    headerTitle_->setObjectName(QStringLiteral("panelTitle"));
    h->addWidget(headerTitle_, 1);
    closeButton_ = new QToolButton(header);
    closeButton_->setObjectName(QStringLiteral("panelClose"));
    closeButton_->setAutoRaise(true);
    closeButton_->setIcon(QIcon(pixmap(Symbol::xmarkCircleFill, px(18), color(ColorRole::secondaryLabel, palette()),
                                       devicePixelRatioF())));
    closeButton_->setIconSize(QSize(px(18), px(18)));
    closeButton_->setToolTip(QStringLiteral("Close"));
    connect(closeButton_, &QToolButton::clicked, this, &AudioCapturePanel::cancel);
    h->addWidget(closeButton_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* AudioCapturePanel::buildConfigBody() {
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("configBody"));
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(px(10));
    addSourceChoice(body, v);
    v->addWidget(separatorLine(body));
    addTranscriptionChoice(body, v);
    v->addWidget(buildTranslationSection(body));
    v->addWidget(separatorLine(body));
    v->addLayout(buildConfigButtons(body));
    // Comes last because it needs engineMenu_, which addTranscriptionChoice() creates.
    fillEngineMenu();
    return body;
}

// "Source": microphone or app audio, the app menu while apps load and once they have,
// and why app audio cannot be recorded.
void AudioCapturePanel::addSourceChoice(QWidget* body, QVBoxLayout* v) {
    const QColor secondary = color(ColorRole::secondaryLabel, palette());
    v->addWidget(symbolLabel(Symbol::antennaRadiowavesLeftAndRight, QStringLiteral("Source"), TextStyle::subheadline,
                             QFont::Bold, secondary, body));
    v->addWidget(buildSourceSegments(body));
    appsLoading_ = new QWidget(body);
    appsLoading_->setObjectName(QStringLiteral("appsLoading"));
    {
        auto* h = new QHBoxLayout(appsLoading_);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new Spinner(11, appsLoading_));
        QLabel* l = textLabel(QString::fromUtf8("Loading apps…"), TextStyle::caption, appsLoading_);
        setTextColor(l, secondary);
        h->addWidget(l, 1);
    }
    v->addWidget(appsLoading_);
    appMenu_ = new QComboBox(body);
    appMenu_->setObjectName(QStringLiteral("appMenu"));
    appMenu_->setAccessibleName(QStringLiteral("App"));
    // activated fires only for a pick by the user, so the setCurrentIndex() in refresh() does not
    // come back here. The index can be used on availableApps_ directly because loadApps() adds the
    // menu entries in the list's order.
    connect(appMenu_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < availableApps_.size()) choices_.selectedApp = availableApps_[index];
        refresh();
    });
    v->addWidget(appMenu_);
    appsUnavailable_ = symbolLabel(Symbol::lockShield, appAudioUnavailableText(), TextStyle::caption, QFont::Normal,
                                   warningOrange(palette()), body, QStringLiteral("appsUnavailable"));
    v->addWidget(appsUnavailable_);
}

// The two exclusive source buttons side by side.
QWidget* AudioCapturePanel::buildSourceSegments(QWidget* body) {
    auto* segments = new QWidget(body);
    auto* seg = new QHBoxLayout(segments);
    seg->setContentsMargins(0, 0, 0, 0);
    seg->setSpacing(0);
    sourceMic_ = plainButton(QStringLiteral("Microphone"), segments, QStringLiteral("sourceMic"));
    sourceMic_->setIcon(icon(Symbol::mic));
    sourceApps_ = plainButton(QStringLiteral("App / System Audio"), segments, QStringLiteral("sourceApps"));
    sourceApps_->setIcon(icon(Symbol::speakerWave2));
    auto* group = new QButtonGroup(segments);
    group->setExclusive(true);
    for (QPushButton* b : {sourceMic_, sourceApps_}) {
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(b);
        seg->addWidget(b);
    }
    // Checked before the handlers are connected, and those listen to clicked, which setChecked()
    // does not emit. Setting the buttons from code therefore never runs setUseMic().
    sourceMic_->setChecked(true);
    connect(sourceMic_, &QPushButton::clicked, this, [this] { setUseMic(true); });
    connect(sourceApps_, &QPushButton::clicked, this, [this] { setUseMic(false); });
    return segments;
}

// "Transcribe", the note shown while it is off, and its options shown while it is on.
void AudioCapturePanel::addTranscriptionChoice(QWidget* body, QVBoxLayout* v) {
    transcribe_ = new QCheckBox(QStringLiteral("Transcribe"), body);
    transcribe_->setObjectName(QStringLiteral("transcribeSwitch"));
    transcribe_->setIcon(icon(Symbol::waveformAndMic));
    transcribe_->setFont(styleFont(TextStyle::subheadline, QFont::Bold));
    // Set before the connection below: toggled would otherwise run refresh() while the widgets
    // built after this one do not exist yet.
    transcribe_->setChecked(true);
    connect(transcribe_, &QCheckBox::toggled, this, [this](bool on) {
        choices_.transcribeOn = on;
        refresh();
    });
    v->addWidget(transcribe_);
    transcribeOffNote_ =
        textLabel(QString::fromUtf8("Off — records audio only. Transcribe or translate it any time from the audio block."),
                  TextStyle::caption2, body);
    transcribeOffNote_->setObjectName(QStringLiteral("transcribeOffNote"));
    setTextColor(transcribeOffNote_, color(ColorRole::secondaryLabel, palette()));
    v->addWidget(transcribeOffNote_);
    v->addWidget(buildTranscribeOptions(body));
}

// Mode (live or batch), engine, the on-device engine's notes and the language line.
QWidget* AudioCapturePanel::buildTranscribeOptions(QWidget* body) {
    QVBoxLayout* options = nullptr;
    transcribeOptions_ = indented(body, &options, 20);
    transcribeOptions_->setObjectName(QStringLiteral("transcribeOptions"));
    options->addWidget(textLabel(QStringLiteral("Mode"), TextStyle::subheadline, transcribeOptions_));
    modeLive_ = new QRadioButton(QString::fromUtf8("Live — chunks transcribed as you speak"), transcribeOptions_);
    modeLive_->setObjectName(QStringLiteral("modeLive"));
    modeBatch_ = new QRadioButton(QString::fromUtf8("Batch — transcribe after recording stops"), transcribeOptions_);
    modeBatch_->setObjectName(QStringLiteral("modeBatch"));
    modeLive_->setChecked(true);
    // One connection serves both modes. Radio buttons with the same parent exclude each other, so
    // picking "Batch" unchecks this one and arrives here as false.
    connect(modeLive_, &QRadioButton::toggled, this, [this](bool live) {
        choices_.liveMode = live;
        refresh();
    });
    options->addWidget(modeLive_);
    options->addWidget(modeBatch_);
    options->addWidget(buildEngineRow());
    options->addWidget(buildLiveNotes());
    languageLine_ = textLabel(QString(), TextStyle::caption2, transcribeOptions_);
    languageLine_->setObjectName(QStringLiteral("languageLine"));
    setTextColor(languageLine_, color(ColorRole::secondaryLabel, palette()));
    options->addWidget(languageLine_);
    return transcribeOptions_;
}

// "Engine" and its menu.
QWidget* AudioCapturePanel::buildEngineRow() {
    engineRow_ = new QWidget(transcribeOptions_);
    auto* h = new QHBoxLayout(engineRow_);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(textLabel(QStringLiteral("Engine"), TextStyle::body, engineRow_));
    engineMenu_ = new QComboBox(engineRow_);
    engineMenu_->setObjectName(QStringLiteral("engineMenu"));
    connect(engineMenu_, &QComboBox::activated, this, [this](int index) {
        // The choice is read from the entry's data, 1 for Deepgram and 0 for on-device, not from
        // its text, which refresh() rewrites once the engine is known.
        choices_.engine = engineMenu_->itemData(index).toInt() == 1 ? TranscriptionEngine::deepgram()
                                                                   : TranscriptionEngine::whisper(WhisperModel::small);
        refresh();
    });
    h->addWidget(engineMenu_, 1);
    return engineRow_;
}

// The on-device engine: which one will run, or why none can (filled once looked up).
QWidget* AudioCapturePanel::buildLiveNotes() {
    liveNotes_ = new QWidget(transcribeOptions_);
    liveNotes_->setObjectName(QStringLiteral("liveNotes"));
    auto* lv = new QVBoxLayout(liveNotes_);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(px(2));
    engineTitle_ = textLabel(QString(), TextStyle::callout, liveNotes_);
    engineTitle_->setObjectName(QStringLiteral("engineTitle"));
    lv->addWidget(engineTitle_);
    engineNote_ = textLabel(QString(), TextStyle::caption2, liveNotes_);
    engineNote_->setObjectName(QStringLiteral("engineNote"));
    // Selectable, so that the note can be copied.
    engineNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(engineNote_, color(ColorRole::secondaryLabel, palette()));
    lv->addWidget(engineNote_);
    return liveNotes_;
}

// "Translate transcript", its target language, and the warning when no model can.
QWidget* AudioCapturePanel::buildTranslationSection(QWidget* body) {
    translationSection_ = new QWidget(body);
    translationSection_->setObjectName(QStringLiteral("translationSection"));
    auto* tv = new QVBoxLayout(translationSection_);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(px(10));
    tv->addWidget(separatorLine(translationSection_));
    translate_ = new QCheckBox(QStringLiteral("Translate transcript"), translationSection_);
    translate_->setObjectName(QStringLiteral("translateSwitch"));
    translate_->setIcon(icon(Symbol::characterBubble));
    translate_->setFont(styleFont(TextStyle::subheadline, QFont::Bold));
    connect(translate_, &QCheckBox::toggled, this, [this](bool on) {
        // The switch keeps its setting even when no model can translate; refresh() then shows the
        // warning in place of the language menu.
        choices_.translateOn = on;
        refresh();
    });
    tv->addWidget(translate_);
    QVBoxLayout* inner = nullptr;
    QWidget* box = indented(translationSection_, &inner, 20);
    languageRow_ = new QWidget(box);
    languageRow_->setObjectName(QStringLiteral("languageRow"));
    auto* h = new QHBoxLayout(languageRow_);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(textLabel(QStringLiteral("Translate to"), TextStyle::body, languageRow_));
    languageMenu_ = new QComboBox(languageRow_);
    languageMenu_->setObjectName(QStringLiteral("languageMenu"));
    languageMenu_->addItems(translationLanguages());
    languageMenu_->setCurrentText(choices_.targetLang);
    // No refresh() here, as no other widget depends on the target language.
    connect(languageMenu_, &QComboBox::textActivated, this, [this](const QString& lang) { choices_.targetLang = lang; });
    h->addWidget(languageMenu_, 1);
    inner->addWidget(languageRow_);
    noModelWarning_ = symbolLabel(Symbol::exclamationmarkTriangleFill,
                                  QStringLiteral("Add the card model's API key in Settings to translate"),
                                  TextStyle::caption, QFont::Normal, warningOrange(palette()), box,
                                  QStringLiteral("noModelWarning"));
    inner->addWidget(noModelWarning_);
    tv->addWidget(box);
    return translationSection_;
}

// "Cancel" and "Start Recording".
QHBoxLayout* AudioCapturePanel::buildConfigButtons(QWidget* body) {
    auto* buttons = new QHBoxLayout();
    QPushButton* cancelButton = plainButton(QStringLiteral("Cancel"), body, QStringLiteral("panelCancel"));
    cancelButton->setToolTip(QStringLiteral("Ctrl+Esc"));
    connect(cancelButton, &QPushButton::clicked, this, &AudioCapturePanel::cancel);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    startButton_ = plainButton(QStringLiteral("Start Recording"), body, QStringLiteral("startRecording"));
    startButton_->setToolTip(QStringLiteral("Ctrl+Return"));
    setAccentFill(startButton_);
    connect(startButton_, &QPushButton::clicked, this, &AudioCapturePanel::startRecording);
    buttons->addWidget(startButton_);
    return buttons;
}

QWidget* AudioCapturePanel::buildExplainer() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("permissionExplainer"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(px(10));
    QWidget* title = symbolLabel(Symbol::lockShieldFill, QStringLiteral("Permission needed"), TextStyle::subheadline,
                                 QFont::Bold, warningOrange(palette()), box);
    // symbolLabel() returns only the row, so its text label is looked up here and kept:
    // rebuildExplainerRows() changes the wording to fit what is missing.
    explainerTitle_ = title->findChildren<QLabel*>().constLast();  // after the symbol
    explainerTitle_->setObjectName(QStringLiteral("explainerTitle"));
    v->addWidget(title);
    // Left empty until refresh() first finds a missing permission.
    explainerRows_ = new QVBoxLayout();
    explainerRows_->setSpacing(px(6));
    v->addLayout(explainerRows_);
    explainerNote_ = textLabel(QString(), TextStyle::caption, box);
    explainerNote_->setObjectName(QStringLiteral("explainerNote"));
    setTextColor(explainerNote_, color(ColorRole::secondaryLabel, palette()));
    v->addWidget(explainerNote_);
    auto* buttons = new QHBoxLayout();
    setUpButton_ = plainButton(QStringLiteral("Set Up Permissions"), box, QStringLiteral("setUpPermissions"));
    setAccentFill(setUpButton_);
    connect(setUpButton_, &QPushButton::clicked, this, &AudioCapturePanel::setUpPermissions);
    buttons->addWidget(setUpButton_);
    relaunchButton_ = plainButton(QStringLiteral("Restart Orvex Razi"), box, QStringLiteral("relaunch"));
    connect(relaunchButton_, &QPushButton::clicked, this, [] { RelaunchHelper::relaunch(); });
    buttons->addWidget(relaunchButton_);
    buttons->addStretch(1);
    QPushButton* cancelButton = plainButton(QStringLiteral("Cancel"), box, QStringLiteral("explainerCancel"));
    // Plain Esc works here and not in the other bodies, because reject() lets it through while the
    // explainer is visible.
    cancelButton->setToolTip(QStringLiteral("Esc"));
    connect(cancelButton, &QPushButton::clicked, this, &AudioCapturePanel::cancel);
    buttons->addWidget(cancelButton);
    v->addLayout(buttons);
    return box;
}

QWidget* AudioCapturePanel::buildProcessingBody() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("processingBody"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, px(16), 0, px(16));
    v->setSpacing(px(12));
    v->addStretch(1);
    v->addWidget(new Spinner(26, box), 0, Qt::AlignHCenter);
    // Filled by refresh() from the phase's text, and emptied again in other phases.
    processingText_ = textLabel(QString(), TextStyle::body, box);
    processingText_->setObjectName(QStringLiteral("processingText"));
    processingText_->setAlignment(Qt::AlignHCenter);
    setTextColor(processingText_, color(ColorRole::secondaryLabel, palette()));
    v->addWidget(processingText_);
    // A start that waits on the sound server or the engine can be given up.
    QPushButton* cancelButton =
        plainButton(QStringLiteral("Cancel"), box, QStringLiteral("processingCancel"));
    cancelButton->setToolTip(QStringLiteral("Ctrl+Esc"));
    connect(cancelButton, &QPushButton::clicked, this, &AudioCapturePanel::cancel);
    v->addWidget(cancelButton, 0, Qt::AlignHCenter);
    v->addStretch(1);
    return box;
}

QWidget* AudioCapturePanel::buildFailedBody() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("failedBody"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(px(12));
    auto* symbol = new QLabel(box);
    symbol->setPixmap(pixmap(Symbol::exclamationmarkTriangleFill, px(32), recordingRed(palette()), devicePixelRatioF()));
    v->addWidget(symbol, 0, Qt::AlignHCenter);
    failedText_ = textLabel(QString(), TextStyle::callout, box);
    failedText_->setObjectName(QStringLiteral("failedText"));
    failedText_->setAlignment(Qt::AlignHCenter);
    // Lets the user copy the failure message.
    failedText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(failedText_, color(ColorRole::secondaryLabel, palette()));
    v->addWidget(failedText_);
    QPushButton* dismiss = plainButton(QStringLiteral("Dismiss"), box, QStringLiteral("dismiss"));
    dismiss->setToolTip(QStringLiteral("Ctrl+Esc"));
    // By now starting_ is false, so cancel() only closes the panel and has no start to give up.
    connect(dismiss, &QPushButton::clicked, this, &AudioCapturePanel::cancel);
    v->addWidget(dismiss, 0, Qt::AlignHCenter);
    return box;
}

// An absent key and an empty one both count as unavailable. The store's known credentials may not
// be loaded at the first call, so loadCreds() fills the menu again afterwards.
bool AudioCapturePanel::deepgramAvailable() const {
    const std::optional<QString>& key = store_.knownCreds().deepgramAPIKey;
    return key && !key->isEmpty();
}

void AudioCapturePanel::fillEngineMenu() {
    const bool deepgram = deepgramAvailable();
    // Worked out before the menu is cleared, from choices_ and not from the current entry. With
    // Deepgram chosen and a key present it is 1; if the key is gone it is 0, and the next line
    // moves the choice itself to the on-device engine, so menu and choice agree.
    const int wanted = choices_.engine.kind == TranscriptionEngine::Kind::deepgram && deepgram ? 1 : 0;
    if (!deepgram) choices_.engine = TranscriptionEngine::whisper(WhisperModel::small);
    engineMenu_->clear();
    // Until the lookup has ended, the entry is labelled as for whisper; refresh() corrects it when
    // onDevice_ is known.
    engineMenu_->addItem(onDeviceNote(onDevice_.value_or(OnDeviceEngine::whisper)).engineItem, 0);
    if (deepgram) engineMenu_->addItem(QString::fromUtf8("Deepgram — cloud, nova-3"), 1);
    engineMenu_->setCurrentIndex(wanted);
}

void AudioCapturePanel::setPhase(CapturePhase phase) {
    phase_ = std::move(phase);
    refresh();
}

// Both buttons are set even when nothing changes, so they match the choice whoever calls. The
// early return then saves a needless probe when the active source is clicked again. A real change
// needs a new probe, because app audio asks for screen recording and the microphone does not.
void AudioCapturePanel::setUseMic(bool useMic) {
    sourceMic_->setChecked(useMic);
    sourceApps_->setChecked(!useMic);
    if (choices_.useMic == useMic) return;
    choices_.useMic = useMic;
    refresh();
    probe();
}

// Brings all widgets in line with the state and can be called at any time. It also writes state in
// two places: it picks a first app when none is selected, and it has the explainer's rows rebuilt
// when the missing permissions differ from those shown.
void AudioCapturePanel::refresh() {
    const CaptureHeader header = captureHeader(phase_);
    const std::optional<Symbol> symbol = symbolNamed(header.symbol);
    headerIcon_->setPixmap(symbol ? pixmap(*symbol, px(18), color(ColorRole::accent, palette()), devicePixelRatioF())
                                  : QPixmap());
    headerTitle_->setText(header.title);
    closeButton_->setVisible(phase_.kind == CapturePhase::Kind::config);

    const bool config = phase_.kind == CapturePhase::Kind::config;
    // The explainer is not a phase of its own: it replaces the settings while the phase is config
    // and the last probe found something missing. Before the first probe ends, the settings show.
    const bool explain = config && permissionState_ && !permissionState_->missing.isEmpty();
    configBody_->setVisible(config && !explain);
    explainer_->setVisible(explain);
    processingBody_->setVisible(phase_.kind == CapturePhase::Kind::warmingModel);
    failedBody_->setVisible(phase_.kind == CapturePhase::Kind::failed);
    processingText_->setText(phase_.kind == CapturePhase::Kind::warmingModel ? phase_.text : QString());
    failedText_->setText(phase_.kind == CapturePhase::Kind::failed ? phase_.text : QString());
    // Several signals lead to refresh(), so the rows are rebuilt only when the list has changed.
    if (explain && permissionState_->missing != shownMissing_) rebuildExplainerRows();

    const bool apps = !choices_.useMic;
    // With app audio chosen, exactly one of three shows: the loading line, the menu, or the reason
    // why there is none. With the microphone chosen, all three are hidden.
    appsLoading_->setVisible(apps && loadingApps_);
    const bool menu = apps && !loadingApps_ && !availableApps_.isEmpty();
    appMenu_->setVisible(menu);
    appsUnavailable_->setVisible(apps && !loadingApps_ && availableApps_.isEmpty());
    if (menu && !choices_.selectedApp) choices_.selectedApp = availableApps_.first();
    // indexOf() gives -1 for an app that is not in the list, which leaves the menu without a
    // current entry, just as having no selection does.
    appMenu_->setCurrentIndex(choices_.selectedApp ? int(availableApps_.indexOf(*choices_.selectedApp)) : -1);

    transcribeOffNote_->setVisible(!choices_.transcribeOn);
    transcribeOptions_->setVisible(choices_.transcribeOn);
    // Live mode hides the engine menu, so the menu's choice counts only in batch mode.
    const bool onDeviceChosen = choices_.liveMode || choices_.engine.kind == TranscriptionEngine::Kind::whisper;
    if (onDevice_) {
        // onDevice_ gates the notes for live Deepgram as well, so these also appear only after the
        // engine lookup has ended.
        const OnDeviceNote note = choices_.liveMode && liveDeepgram_ ? liveDeepgramNote() : onDeviceNote(*onDevice_);
        engineTitle_->setText(note.title);
        setTextColor(engineTitle_, note.warning ? warningOrange(palette()) : color(ColorRole::label, palette()));
        engineNote_->setText(note.note);
        languageLine_->setText(note.languageLine);
        engineMenu_->setItemText(0, onDeviceNote(*onDevice_).engineItem);
    }
    liveNotes_->setVisible(onDevice_ && onDeviceChosen);
    languageLine_->setVisible(onDevice_ && onDeviceChosen && !languageLine_->text().isEmpty());
    engineRow_->setVisible(!choices_.liveMode);
    translationSection_->setVisible(choices_.transcribeOn);
    // With translation on, a backend shows the language menu and its absence shows the warning;
    // with translation off, both are hidden.
    const bool backend = choices_.translateOn && store_.modelBackendAvailable(cardID_);
    languageRow_->setVisible(choices_.translateOn && backend);
    noModelWarning_->setVisible(choices_.translateOn && !backend);
    startButton_->setEnabled(startEnabled(choices_, availableApps_));
}

void AudioCapturePanel::rebuildExplainerRows() {
    // takeAt() passes ownership of the item, and the item does not own its widget, so both are
    // deleted, the widget first while the item can still name it.
    while (QLayoutItem* item = explainerRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<RequiredPermission>& missing = permissionState_->missing;
    // Recorded so that refresh() can tell whether the rows are still current.
    shownMissing_ = missing;
    for (RequiredPermission permission : missing) {
        auto* row = new QWidget(explainer_);
        row->setObjectName(QStringLiteral("missing-") + rawValue(permission));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(px(6));
        QLabel* mark = iconLabel(Symbol::xmarkCircleFill, 13, recordingRed(palette()), row);
        mark->setFixedWidth(px(16));
        h->addWidget(mark, 0, Qt::AlignTop);
        auto* text = new QLabel(boldMarkupToHtml(permissionRowText(permission)), row);
        // The one label here that needs rich text: its bold markup has just been turned into HTML.
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        text->setFont(styleFont(TextStyle::callout));
        h->addWidget(text, 1);
        explainerRows_->addWidget(row);
    }
    // The first call fetches the stored function and tests that it is set, as calling an empty
    // std::function would throw; the second runs it.
    const bool settings = canOpenSoundSettings() && canOpenSoundSettings()();
    explainerNote_->setText(permissionNote(missing, settings));
    explainerTitle_->setText(permissionTitle(missing));
    setUpButton_->setText(setUpButtonText(missing));
    // Restarting is offered only when screen recording is among the missing permissions.
    relaunchButton_->setVisible(missing.contains(RequiredPermission::screenRecording));
}

void AudioCapturePanel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can get more than one show event, for instance after being hidden, and the lookups
    // should run once.
    if (shownOnce_) return;
    shownOnce_ = true;
    // These four overlap: each runs up to its first wait and then returns here, so none holds up
    // the showing, and they may finish in any order.
    loadApps();
    probe();
    loadCreds();
    findOnDeviceEngine();
}

QCoro::Task<void> AudioCapturePanel::findOnDeviceEngine() {
    QPointer<AudioCapturePanel> self(this);
    // Set before the wait, so that it is already known when onDevice_ arrives and refresh() picks
    // the note.
    liveDeepgram_ = QSettings().value(settingskeys::transcriptionBackend).toString() == QLatin1String("deepgram");
    const LiveSessionOptions options = CaptureStart::sessionOptions();
    // The options are copied into the function, which runs in the background and so must not reach
    // into the panel.
    auto finding = inBackground([options] { return LiveTranscriptionSession::onDeviceEngine(options); });
    const OnDeviceEngine engine = co_await std::move(finding);
    if (!self) co_return;
    onDevice_ = engine;
    refresh();
}

QCoro::Task<void> AudioCapturePanel::loadApps() {
    QPointer<AudioCapturePanel> self(this);
    loadingApps_ = true;
    refresh();
    QList<AppAudioSource> listed;
    // Covers both the call and the wait, since the lister can fail in either.
    try {
        auto listing = appLister()();
        listed = co_await std::move(listing);
    } catch (const std::exception&) {
        listed.clear();  // counts as an empty list
    }
    if (!self) co_return;
    // The earlier selection goes in with the new list, and the selection to use from now on comes
    // back with it; both are stored before the menu is rebuilt.
    AppListUpdate update = applyAppList(choices_.selectedApp, std::move(listed));
    availableApps_ = std::move(update.apps);
    choices_.selectedApp = update.selected;
    appMenu_->clear();
    for (const AppAudioSource& app : std::as_const(availableApps_)) {
        appMenu_->addItem(icon(app.isSpecificApp ? Symbol::appBadge : Symbol::speakerWave2), app.name);
    }
    // Cleared only after list and menu are filled, so that refresh() does not show the
    // "unavailable" line in between.
    loadingApps_ = false;
    refresh();
}

QCoro::Task<void> AudioCapturePanel::probe() {
    QPointer<AudioCapturePanel> self(this);
    // Say the microphone's probe got number 1 and a switch to app audio started number 2: when the
    // first ends late, 1 no longer equals 2 and its result is dropped.
    const int generation = ++probeGeneration_;
    auto probing = prober()(!choices_.useMic);
    const PermissionState state = co_await std::move(probing);
    // Only the latest probe counts: an earlier one may end after it.
    if (!self || generation != probeGeneration_) co_return;
    permissionState_ = state;
    refresh();
}

QCoro::Task<void> AudioCapturePanel::loadCreds() {
    QPointer<AudioCapturePanel> self(this);
    auto loading = store_.loadCredsInBackground();
    co_await std::move(loading);
    if (!self) co_return;
    // The menu goes first because it may change the chosen engine, which refresh() then reads.
    fillEngineMenu();
    refresh();
}

void AudioCapturePanel::setUpPermissions() {
    if (!permissionState_) return;
    // The list is passed by value, as a probe that ends during the waits can replace
    // permissionState_.
    runSetUp(permissionState_->missing);
}

QCoro::Task<void> AudioCapturePanel::runSetUp(QList<RequiredPermission> missing) {
    QPointer<AudioCapturePanel> self(this);
    if (missing.contains(RequiredPermission::microphone)) {
        auto asking = PermissionPreflight::requestMicrophone();
        co_await std::move(asking);  // the probe below decides
        if (!self) co_return;
    }
    // Opened without waiting for the user, so the probe that follows may still report the
    // permission as missing.
    if (missing.contains(RequiredPermission::screenRecording)) PermissionPreflight::openScreenRecordingSettings();
    auto probing = probe();
    // Nothing here touches the panel after this wait, so no check is needed; probe() makes its
    // own.
    co_await std::move(probing);
}

void AudioCapturePanel::startRecording() {
    // Button and shortcut both arrive here. The phase can remain config for a while after a start,
    // so starting_ is what stops a second one.
    if (starting_ || phase_.kind != CapturePhase::Kind::config) return;
    std::optional<CapturePlan> plan = planCapture(choices_, store_.modelBackendAvailable(cardID_));
    // No plan means that the present choices cannot be recorded; the panel stays as it is.
    if (!plan) return;
    // Only a plan that already has a warming line gets one; its wording is replaced to name the
    // engine the lookup found.
    if (plan->warmingLine) plan->warmingLine = liveWarmingLine(onDevice_, liveDeepgram_);
    starting_ = true;
    runStart(std::move(*plan));
}

QCoro::Task<void> AudioCapturePanel::runStart(CapturePlan plan) {
    QPointer<AudioCapturePanel> self(this);
    AppStore& store = store_;
    // Copied out first, because the plan is moved into the start below.
    const std::optional<QString> warming = plan.warmingLine;
    // Called during the start, when the panel may already be gone, so it holds the QPointer and
    // not a bare this. Without a warming line the phase stays as it is.
    std::function<void()> onAccepted = [self, warming] {
        if (self && warming) self->setPhase(CapturePhase::warmingModel(*warming));
    };
    auto starting = CaptureStart::start(store, cardID_, std::move(plan), onAccepted);
    const CaptureStart::Outcome outcome = co_await std::move(starting);
    if (!self) co_return;
    // Cleared before the outcome is handled, so that a later cancel() does not try to give up a
    // start that has ended.
    starting_ = false;
    if (outcome.kind == CaptureStart::Outcome::Kind::cancelled) co_return;  // the panel closed with it
    if (outcome.kind == CaptureStart::Outcome::Kind::started) {
        // Set before accept(), so that a close event arriving with it is not taken for a cancel.
        started_ = true;
        accept();
        co_return;
    }
    setPhase(CapturePhase::failed(outcome.text));
}

void AudioCapturePanel::cancel() {
    // A live start that shows its progress here is given up with the panel: nothing it
    // opens stays open. A batch start goes on without it and opens its window.
    if (starting_ && phase_.kind == CapturePhase::Kind::warmingModel) CaptureStart::cancelStart();
    // Calls done() and not reject(), which is overridden below to ignore most requests and itself
    // calls cancel(). With delete-on-close set, done() also has the panel deleted.
    done(QDialog::Rejected);
}

// QDialog calls this for Escape. Outside the explainer it does nothing, so a stray key press loses
// neither the settings nor a running start.
void AudioCapturePanel::reject() {
    // Plain Escape: only the permission explainer's Cancel answers it.
    if (phase_.kind == CapturePhase::Kind::config && explainer_->isVisible()) cancel();
}

// Replaces QDialog's handling, which goes through reject() and would refuse to close whenever that
// leaves the panel visible. The visibility test skips a panel that has already been dismissed.
void AudioCapturePanel::closeEvent(QCloseEvent* event) {
    // The window's own close button: a cancel.
    if (isVisible() && !started_) cancel();
    event->accept();
}

}  // namespace qn::ui
