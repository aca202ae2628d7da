// The capture panel, the record button and its indicator, and the "Live Recording"
// window, driven with QTest against a real store over a SQLite file, the private sound
// server and a replay server standing in for Deepgram and the card's model.

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/StoreMediaFixture.h"
#include "app/capture/LiveTranscriptionSession.h"
#include "audio/AudioRecorder.h"
#include "audio/WavFile.h"
#include "platform/QuitFlush.h"
#include "speech/SpeechTestKit.h"
#include "speech/WhisperEngine.h"
#include "support/SoundServer.h"
#include "support/StoreDatabase.h"
#include "support/WidgetTestSupport.h"
#include "ui/Timings.h"
#include "ui/ViewSlots.h"
#include "ui/capture/AudioCaptureButton.h"
#include "ui/capture/AudioCapturePanel.h"
#include "ui/capture/CaptureStart.h"
#include "ui/capture/LiveRecordingIndicator.h"
#include "ui/capture/LiveRecordingWindowView.h"

namespace qn {
namespace {

using test::awaitTask;
using test::childNamed;
using test::RecordedRequest;
using test::ReplayResponse;
using test::showAndExpose;
using test::SoundServer;
using test::waitUntil;
using ui::AudioCaptureButton;
using ui::AudioCapturePanel;
using ui::CapturePhase;
using ui::CaptureStart;
using ui::LiveRecordingWindowView;

// Wraps the text in the nesting of a Deepgram answer, results, channels, alternatives, transcript,
// with one channel and one alternative. Tests assign functions that return this to deepgram_, so
// they deal in plain texts.
ReplayResponse deepgramSays(const QString& text) {
    const QJsonObject alt{{"transcript", text}};
    const QJsonObject channel{{"alternatives", QJsonArray{alt}}};
    const QJsonObject body{{"results", QJsonObject{{"channels", QJsonArray{channel}}}}};
    return ReplayResponse::withStatus(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// A mono WAV of n equal samples at 16000 Hz. Tests use n as a mark on the chunk, since it fixes
// the size of the request body: chunkOf(1000) gives 44 header bytes and 2000 bytes of samples, and
// AnEndWhileRecordingSavesTheRecordingFirst picks its answers by that.
QByteArray chunkOf(int n) { return makeWAVData(QList<float>(n, 0.1f), 16000, 1); }

// True only if the named widget exists, is not hidden within root, and is really on screen. A name
// that does not exist gives false too, so a check for "not visible" also passes for a widget that
// was never built or has been removed.
bool visibleIn(const QWidget* root, const QString& name) {
    const QWidget* w = root->findChild<QWidget*>(name);
    return w && w->isVisibleTo(const_cast<QWidget*>(root)) && w->isVisible();
}

// Clicks a check box or radio button on its indicator (its middle may be empty space).
void toggle(QAbstractButton* b) {
    // A failed ASSERT returns from this helper only, not from the test that called it. It keeps
    // the next line from using a null button; the caller goes on.
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

// Owns the widgets of a test and replaces the outside world of the capture code: the replay server
// answers for the cloud, and static hooks on CaptureStart and AudioCapturePanel give the session
// options, the window, the permissions and the application list. Those hooks outlive a test, so
// SetUp sets them each time.
class RecordingControls : public test::StoreMediaFixture {
protected:
    static void SetUpTestSuite() { SoundServer::shared(); }

    void SetUp() override {
        StoreMediaFixture::SetUp();
        ASSERT_TRUE(SoundServer::shared().running());
        // The timings are global, and some tests change them. Starting from the defaults keeps one
        // test's values out of the next.
        ui::timings() = ui::Timings{};
        ui::timings().pulseMs = 0;
        startWithCard();
        otherCard_ = card("Other").id;
        {
            // card() is called a second time here, so the new record is given the id kept above.
            // Without that, otherCard_ would not name the row that is inserted.
            CardRecord other = card("Other");
            other.id = otherCard_;
            test::storeDb(*store_)->insertCard(other);
        }
        // With this setting live chunks go to Deepgram, that is, to the replay server, and a live
        // start loads no model. Tests that want an on-device engine remove the setting first.
        QSettings().setValue("transcription_backend", "deepgram");
        creds_.deepgramAPIKey = QStringLiteral("dg-test-key");
        // Waits until the store has taken up the key. A panel opened before that could find
        // Deepgram unavailable and offer only one batch engine.
        awaitTask(store_->loadCredsInBackground());
        // Sends requests by path: /v1/listen is counted and answered by deepgram_, anything else
        // gets the same streamed reply, which serves as the translation. deepgram_ is looked up at
        // each request, so a test can change the answers in the middle of a session.
        server_.setHandler([this](const RecordedRequest& r) -> ReplayResponse {
            if (r.path.startsWith("/v1/listen")) {
                ++deepgramCalls_;
                return deepgram_(r);
            }
            return ReplayResponse::eventStream(test::anthropicReply(QStringLiteral("Hallo Welt")));
        });
        // Options for sessions made by the panel and by sessionFor alike. The drain is polled
        // often and bounded so that a stop ends soon, the locale does not depend on the machine,
        // and a minimum of 0 seconds lets the tests' short recordings count.
        LiveSessionOptions o;
        o.deepgramBaseUrl = server_.baseUrl();
        o.drainPollMs = 20;
        o.drainDeadlineMs = 5000;
        o.speechLocale = QLocale::c();
        o.minRecordingSeconds = 0;
        CaptureStart::sessionOptions() = o;
        CaptureStart::openWindowAction() = [this] { openWindow(); };
        // An empty PermissionState means nothing is missing, so panels open on their choices.
        // Tests about the explainer put in a prober of their own before they open a panel.
        AudioCapturePanel::prober() = [](bool) -> QCoro::Task<PermissionState> { co_return PermissionState{}; };
        AudioCapturePanel::appLister() = [] { return SystemAudioRecorder::listApps(); };
    }

    void TearDown() override {
        // A recording still running ends with its test.
        if (store_ && store_->activeSession()) {
            // The stop comes before anything is torn down, because it still needs the store and
            // the session options, and the window may still be following the session.
            awaitTask(CaptureStart::stop(*store_, store_->activeSession()), 30000);
        }
        // window_ is a QPointer and is null if the window has closed and deleted itself; deleting
        // null does nothing. The window and the buttons were built on a reference to the store, so
        // both go before the base class tears down.
        delete window_.data();
        widgets_.clear();
        CaptureStart::sessionOptions() = {};
        CaptureStart::openWindowAction() = nullptr;
        ui::timings() = ui::Timings{};
        StoreMediaFixture::TearDown();
    }

    // What the shell does for "live-recording": one window, raised when open.
    void openWindow() {
        // Counts each request for the window, including one that only raises it. Opening, opening
        // again after a close, and raising therefore make 3.
        ++windowOpens_;
        if (!window_) {
            window_ = new QWidget(nullptr, Qt::Window);
            // Closing deletes the window, which turns the QPointer to null. That is how the tests
            // see that a window has closed: they wait for `!window_`.
            window_->setAttribute(Qt::WA_DeleteOnClose);
            auto* v = new QVBoxLayout(window_);
            v->setContentsMargins(0, 0, 0, 0);
            v->addWidget(new LiveRecordingWindowView(*store_, window_));
            window_->resize(480, 560);
        }
        window_->show();
        window_->raise();
    }
    // Looks the view up anew on each call and returns null without a window. A pointer kept from
    // an earlier call is dangling once the window has closed and another was opened.
    LiveRecordingWindowView* view() const { return window_ ? window_->findChild<LiveRecordingWindowView*>() : nullptr; }

    // Hands the widget to the fixture, which deletes it in TearDown. The raw pointer returned
    // stays valid for the whole body of the test.
    template <typename T>
    T* own(T* w) {
        widgets_.emplace_back(w);
        return w;
    }

    AudioCaptureButton* buttonFor(const QString& cardID) {
        auto* b = own(new AudioCaptureButton(*store_, cardID));
        showAndExpose(b);
        return b;
    }

    // Opens the panel from the button and waits for its probe and application list.
    AudioCapturePanel* openPanel(AudioCaptureButton* button) {
        QTest::mouseClick(button->recordButton(), Qt::LeftButton);
        AudioCapturePanel* panel = button->panel();
        EXPECT_NE(panel, nullptr);
        if (!panel) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        // The panel gets its permissions, application list and on-device engine asynchronously.
        // All three must be in before a test looks at visibility or button states, which would
        // otherwise depend on timing.
        EXPECT_TRUE(waitUntil([&] {
            return panel->permissionState().has_value() && !panel->loadingApps() && panel->onDeviceEngine().has_value();
        }));
        return panel;
    }

    // Builds a session but neither starts it nor makes it the active one; the test does what it
    // needs of both. An empty card id stands for the fixture's own card.
    std::shared_ptr<LiveTranscriptionSession> sessionFor(LiveCaptureConfig config, RecordingMode mode,
                                                         const QString& card = {}) {
        return std::make_shared<LiveTranscriptionSession>(card.isEmpty() ? cardID_ : card, store_.get(), config, mode,
                                                          CaptureStart::sessionOptions());
    }

    // The types of the blocks now stored on the card, in order. The card starts with two text
    // blocks, so "text", "text" leads each expected list and what a recording wrote follows.
    QStringList types() const {
        QStringList out;
        for (const Block& b : stored()) out << rawValue(b.type);
        return out;
    }

    QString otherCard_;
    QPointer<QWidget> window_;
    int windowOpens_ = 0;
    int deepgramCalls_ = 0;
    // The answer to each transcription request until a test assigns another. Functions put here
    // may capture locals of the test by reference, so no request should come after those locals
    // are gone.
    std::function<ReplayResponse(const RecordedRequest&)> deepgram_ = [](const RecordedRequest&) {
        return deepgramSays("hello");
    };
    std::vector<std::unique_ptr<QWidget>> widgets_;
};

// ---- the panel ----

TEST_F(RecordingControls, ThePanelOpensOnItsDefaultsAndOnlyCtrlEscapeCancels) {
    AudioCaptureButton* button = buttonFor(cardID_);
    EXPECT_EQ(button->recordButton()->toolTip(), AudioCaptureButton::helpText());
    AudioCapturePanel* panel = openPanel(button);
    ASSERT_TRUE(panel);
    EXPECT_EQ(childNamed<QLabel>(panel, "panelTitle")->text(), "Capture Audio");
    EXPECT_TRUE(visibleIn(panel, "configBody"));
    EXPECT_FALSE(visibleIn(panel, "permissionExplainer"));
    EXPECT_TRUE(childNamed<QPushButton>(panel, "sourceMic")->isChecked());
    EXPECT_TRUE(childNamed<QCheckBox>(panel, "transcribeSwitch")->isChecked());
    EXPECT_TRUE(childNamed<QRadioButton>(panel, "modeLive")->isChecked());
    EXPECT_FALSE(childNamed<QCheckBox>(panel, "translateSwitch")->isChecked());
    EXPECT_TRUE(childNamed<QPushButton>(panel, "startRecording")->isEnabled());
    EXPECT_EQ(panel->width(), 420);

    QTest::keyClick(panel, Qt::Key_Escape);
    QTest::keyClick(panel, Qt::Key_Return);
    // Lets pending events run. Without it the check below would pass even if one of the keys had
    // set off a close or a start that takes effect a little later.
    test::AppStoreFixture::settle();
    ASSERT_TRUE(button->panel()) << "plain Escape and Return do nothing";
    EXPECT_EQ(store_->activeSession(), nullptr);
    // Control with Escape is the cancel key while the choices are shown. The panel goes away in
    // the event loop, hence the wait and not a direct check.
    QTest::keyClick(panel, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !button->panel(); }));
}

TEST_F(RecordingControls, ChoicesShowTheirOwnOptions) {
    AudioCapturePanel* panel = openPanel(buttonFor(cardID_));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(visibleIn(panel, "liveNotes"));
    EXPECT_EQ(childNamed<QLabel>(panel, "engineTitle")->text(), "Deepgram (cloud)") << "the settings send live chunks there";
    toggle(childNamed<QRadioButton>(panel, "modeBatch"));
    EXPECT_TRUE(visibleIn(panel, "liveNotes")) << "the on-device batch engine is named";
    auto* engines = childNamed<QComboBox>(panel, "engineMenu");
    ASSERT_TRUE(engines->isVisible());
    EXPECT_EQ(engines->count(), 2) << "a Deepgram key is there";
    EXPECT_EQ(engines->itemText(1), QString::fromUtf8("Deepgram — cloud, nova-3"));
    engines->setCurrentIndex(1);
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex. The signal
    // is sent by hand, after the index is set, so that the panel sees the new entry.
    Q_EMIT engines->activated(1);
    EXPECT_FALSE(visibleIn(panel, "liveNotes")) << "Deepgram runs in the cloud";

    toggle(childNamed<QCheckBox>(panel, "translateSwitch"));
    // A model for translation is available here, so the language is offered and the warning is
    // not. Without keys the two change places, as a later test checks.
    EXPECT_TRUE(visibleIn(panel, "languageRow"));
    EXPECT_EQ(childNamed<QComboBox>(panel, "languageMenu")->count(), 17);
    EXPECT_FALSE(visibleIn(panel, "noModelWarning"));

    toggle(childNamed<QCheckBox>(panel, "transcribeSwitch"));
    EXPECT_TRUE(visibleIn(panel, "transcribeOffNote"));
    EXPECT_FALSE(visibleIn(panel, "transcribeOptions"));
    // The translation section goes with the transcription although its own switch is still on from
    // above: there would be no text to translate.
    EXPECT_FALSE(visibleIn(panel, "translationSection"));
}

// Before a start the panel names the on-device engine that will run, or says why none
// can and where a model goes; with none, Start says why and takes no audio.
TEST_F(RecordingControls, ThePanelNamesTheOnDeviceEngineBeforeAStart) {
    // Without the setting the panel looks at the on-device engines, which is what the rows below
    // vary.
    QSettings().remove("transcription_backend");
    QTemporaryDir models;
    WhisperEngine tiny(test::writeTinyWhisperModel(models.path(), test::TinyWeights::endAtOnce));
    WhisperEngine missing(std::nullopt);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        WhisperEngine* engine;
        QLocale locale;
        QString title;
        QString engineItem;
        QString languageLine;
    };
    // The rows go down the order of choice. An installed model is used whatever the locale, shown
    // with a German one; without a model the system recogniser serves the C locale as English;
    // without a model and with a German locale nothing is left.
    const Case cases[] = {
        {&tiny, german, "On-device multilingual model", "On-device (multilingual)",
         QString::fromUtf8("Language auto-detected — works for multilingual audio")},
        {&missing, QLocale::c(), "System speech recogniser (English)", "On-device (system speech, English)",
         QString::fromUtf8("English only — the system speech recogniser")},
        {&missing, german, "No on-device speech engine", "On-device (not installed)", QString()},
    };
    for (const Case& c : cases) {
        // Both options are set before the panel opens, since the engine it names is found while it
        // opens. The next pass changes them and needs a new panel, which is why each pass ends by
        // closing its own.
        CaptureStart::sessionOptions().engine = c.engine;
        CaptureStart::sessionOptions().speechLocale = c.locale;
        AudioCaptureButton* button = buttonFor(cardID_);
        AudioCapturePanel* panel = openPanel(button);
        ASSERT_TRUE(panel);
        EXPECT_TRUE(visibleIn(panel, "liveNotes")) << c.title.toStdString();
        EXPECT_EQ(childNamed<QLabel>(panel, "engineTitle")->text(), c.title);
        const QString note = childNamed<QLabel>(panel, "engineNote")->text();
        // The note says where a model goes exactly when none is installed, so also when the system
        // recogniser can step in.
        EXPECT_EQ(note.contains(whisperModelPlacement()), c.engine == &missing) << note.toStdString();
        EXPECT_EQ(visibleIn(panel, "languageLine"), !c.languageLine.isEmpty());
        if (!c.languageLine.isEmpty()) {
            EXPECT_EQ(childNamed<QLabel>(panel, "languageLine")->text(), c.languageLine);
        }
        toggle(childNamed<QRadioButton>(panel, "modeBatch"));
        EXPECT_EQ(childNamed<QComboBox>(panel, "engineMenu")->itemText(0), c.engineItem);
        EXPECT_TRUE(visibleIn(panel, "liveNotes")) << "the on-device batch engine is named too";
        toggle(childNamed<QRadioButton>(panel, "modeLive"));
        if (c.title == "No on-device speech engine") {
            // Counts the server's open capture streams before the start. The count after the
            // failure is compared with this number and not with zero, so streams that have nothing
            // to do with the panel do not disturb the check.
            const int idle = int(SoundServer::shared().pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts).size());
            QTest::mouseClick(childNamed<QPushButton>(panel, "startRecording"), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return panel->phase().kind == CapturePhase::Kind::failed; }, 30000));
            EXPECT_EQ(childNamed<QLabel>(panel, "failedText")->text(), noOnDeviceEngineText());
            EXPECT_EQ(store_->activeSession(), nullptr);
            EXPECT_EQ(int(SoundServer::shared().pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts).size()), idle);
        }
        QTest::keyClick(panel, Qt::Key_Escape, Qt::ControlModifier);
        EXPECT_TRUE(waitUntil([&] { return !button->panel(); }));
    }
}

TEST_F(RecordingControls, WithoutKeysTheEngineAndTranslationSayWhatIsMissing) {
    // Emptying the keys has no effect on the store until it loads them again. The panel is opened
    // after that and is waited for as well, until it reports Deepgram as unavailable.
    creds_ = Creds::empty();
    awaitTask(store_->loadCredsInBackground());
    AudioCapturePanel* panel = openPanel(buttonFor(cardID_));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return !panel->deepgramAvailable(); }));
    toggle(childNamed<QRadioButton>(panel, "modeBatch"));
    // Only the on-device entry is left. With a key, the same menu has 2 entries.
    EXPECT_EQ(childNamed<QComboBox>(panel, "engineMenu")->count(), 1);
    toggle(childNamed<QCheckBox>(panel, "translateSwitch"));
    EXPECT_FALSE(visibleIn(panel, "languageRow"));
    EXPECT_TRUE(visibleIn(panel, "noModelWarning"));
}

TEST_F(RecordingControls, AppAudioNeedsAListedApplication) {
    struct Case {
        const char* label;
        bool fails;
        QList<AppAudioSource> apps;
        bool startable;
    };
    const AppAudioSource player{"pacat", "QnTestPlayer", true};
    const std::vector<Case> cases{
        {"the list fails", true, {}, false},
        {"the list is empty", false, {}, false},
        {"the list has sources", false, {AppAudioSource::allApps(), player}, true},
    };
    for (const Case& c : cases) {
        // The lister stays in a static hook, so it keeps its own copy of the row instead of a
        // reference to the loop's. The co_return makes it a coroutine: the exception is not thrown
        // at the caller directly but comes out of the task when the panel awaits it.
        AudioCapturePanel::appLister() = [c]() -> QCoro::Task<QList<AppAudioSource>> {
            if (c.fails) throw SystemAudioError::permissionDenied();
            co_return c.apps;
        };
        AudioCaptureButton* button = buttonFor(cardID_);
        AudioCapturePanel* panel = openPanel(button);
        ASSERT_TRUE(panel) << c.label;
        QTest::mouseClick(childNamed<QPushButton>(panel, "sourceApps"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return panel->permissionState().has_value(); }));
        EXPECT_EQ(visibleIn(panel, "appsUnavailable"), !c.startable) << c.label;
        EXPECT_EQ(visibleIn(panel, "appMenu"), c.startable) << c.label;
        EXPECT_EQ(childNamed<QPushButton>(panel, "startRecording")->isEnabled(), c.startable) << c.label;
        if (c.startable) {
            EXPECT_EQ(panel->choices().selectedApp, AppAudioSource::allApps()) << "the first source is taken";
            EXPECT_EQ(childNamed<QComboBox>(panel, "appMenu")->currentText(), "All Apps");
        } else {
            // Control with Return is the shortcut for Start. It must respect the same rule as the
            // disabled button, so neither a session nor a start under way may follow from it.
            QTest::keyClick(panel, Qt::Key_Return, Qt::ControlModifier);
            test::AppStoreFixture::settle();
            EXPECT_EQ(store_->activeSession(), nullptr) << c.label;
            EXPECT_FALSE(panel->isStartRunning()) << c.label;
        }
        // Closes the panel by its own method and waits until the button has let go of it, so the
        // next row starts from a closed panel.
        panel->cancel();
        ASSERT_TRUE(waitUntil([&] { return !button->panel(); }));
    }
}

TEST_F(RecordingControls, TheExplainerFollowsEachProbe) {
    // The microphone is there; app audio is not, until the set-up finds the server.
    auto serverUp = std::make_shared<bool>(false);
    AudioCapturePanel::prober() = [serverUp](bool apps) -> QCoro::Task<PermissionState> {
        PermissionState s;
        // The permission is reported missing only if the panel asks about application audio. That
        // is why the panel opens on its choices and turns to the explainer only after the other
        // source is clicked.
        if (apps && !*serverUp) s.missing = {RequiredPermission::screenRecording};
        co_return s;
    };
    AudioCapturePanel* panel = openPanel(buttonFor(cardID_));
    ASSERT_TRUE(panel);
    EXPECT_TRUE(visibleIn(panel, "configBody"));
    QTest::mouseClick(childNamed<QPushButton>(panel, "sourceApps"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return visibleIn(panel, "permissionExplainer"); }));
    EXPECT_FALSE(visibleIn(panel, "configBody"));
    EXPECT_TRUE(waitUntil([&] { return visibleIn(panel, "missing-screenRecording"); }));
    EXPECT_FALSE(panel->findChild<QWidget*>("missing-microphone"));
    EXPECT_TRUE(visibleIn(panel, "relaunch"));
    EXPECT_TRUE(childNamed<QLabel>(panel, "explainerNote")->text().contains("Restart Orvex Razi"));
    ASSERT_NE(panel->findChild<QLabel*>("explainerTitle"), nullptr);
    EXPECT_EQ(panel->findChild<QLabel*>("explainerTitle")->text(), "Permission needed");
    EXPECT_EQ(childNamed<QPushButton>(panel, "setUpPermissions")->text(), "Set Up Permissions");

    *serverUp = true;
    QTest::mouseClick(childNamed<QPushButton>(panel, "setUpPermissions"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return visibleIn(panel, "configBody"); }));
}

TEST_F(RecordingControls, WithoutAMicrophoneTheExplainerOpensAndEscapeCancelsIt) {
    AudioCapturePanel::prober() = [](bool) -> QCoro::Task<PermissionState> {
        co_return PermissionState{{RequiredPermission::microphone}};
    };
    AudioCaptureButton* button = buttonFor(cardID_);
    AudioCapturePanel* panel = openPanel(button);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(visibleIn(panel, "permissionExplainer"));
    EXPECT_TRUE(waitUntil([&] { return visibleIn(panel, "missing-microphone"); }));
    EXPECT_FALSE(visibleIn(panel, "relaunch"));
    EXPECT_FALSE(childNamed<QLabel>(panel, "explainerNote")->text().contains("Restart"));
    // Linux asks no permission for a microphone: none was found, and the button looks again.
    auto* title = childNamed<QLabel>(panel, "explainerTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "No microphone found");
    EXPECT_EQ(childNamed<QPushButton>(panel, "setUpPermissions")->text(), "Check Again");
    EXPECT_TRUE(childNamed<QLabel>(panel, "explainerNote")->text().startsWith("Check Again looks for a microphone"));
    // Plain Escape closes the panel while the explainer is shown. On the choices and during a
    // start it does nothing, as other tests check.
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !button->panel(); }));
}

// ---- starting ----

TEST_F(RecordingControls, ALiveStartThatFailsShowsWhyAndLeavesNoSession) {
    // The on-device engine over a damaged model: the start fails while the model loads.
    QSettings().remove("transcription_backend");
    QTemporaryDir models;
    const QString folder = test::writeTinyWhisperModel(models.path(), test::TinyWeights::endAtOnce);
    {
        // The inner block closes the file before the engine reads it.
        QFile model(folder + "/ggml-model.bin");
        ASSERT_TRUE(model.open(QIODevice::ReadWrite));
        // Cuts the file 100 bytes after the place where the first tensor begins. What comes before
        // the tensors stays whole, so the load gets past it and fails on the weights.
        ASSERT_TRUE(model.resize(test::tinyModelFirstTensorOffset() + 100));
    }
    WhisperEngine engine(folder);
    // The options hold a plain pointer to an engine that is local to this test, so the start has
    // to be over before the test body ends. The wait for the failed phase below sees to that.
    CaptureStart::sessionOptions().engine = &engine;
    AudioCaptureButton* button = buttonFor(cardID_);
    AudioCapturePanel* panel = openPanel(button);
    ASSERT_TRUE(panel);
    QTest::mouseClick(childNamed<QPushButton>(panel, "startRecording"), Qt::LeftButton);
    // Checked right after the click, without a wait: the panel must change to its progress view in
    // the click itself, not when the model first reports back.
    EXPECT_EQ(panel->phase(), CapturePhase::warmingModel(QString::fromUtf8("Loading Small — multilingual (bundled)…")));
    EXPECT_EQ(childNamed<QLabel>(panel, "panelTitle")->text(), QString::fromUtf8("Loading Small — multilingual (bundled)…"));
    EXPECT_FALSE(visibleIn(panel, "panelClose"));
    EXPECT_TRUE(visibleIn(panel, "processingBody"));
    EXPECT_TRUE(visibleIn(panel, "processingCancel"));
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(button->panel()) << "plain Escape does not close the panel";

    ASSERT_TRUE(waitUntil([&] { return panel->phase().kind == CapturePhase::Kind::failed; }, 30000));
    EXPECT_EQ(childNamed<QLabel>(panel, "panelTitle")->text(), "Error");
    EXPECT_FALSE(childNamed<QLabel>(panel, "failedText")->text().isEmpty());
    EXPECT_EQ(store_->activeSession(), nullptr);
    // The window opens only for a start that succeeded; a failure is told in the panel, which
    // stays until it is closed.
    EXPECT_EQ(windowOpens_, 0);
    QTest::keyClick(panel, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !button->panel(); }));
}

// A live start whose microphone does not open (the sound server hangs) can be given up
// while the panel shows its progress: by its Cancel button, Ctrl+Esc or the window's close.
// The panel closes at once, no session becomes active, and once the server goes on nothing
// of that start stays open: the next recording's stream is the only one.
TEST_F(RecordingControls, ALiveStartOnAHungSoundServerCanBeCancelled) {
    enum class Way { cancelButton, ctrlEscape, windowClose };
    SoundServer& sound = SoundServer::shared();
    for (const Way way : {Way::cancelButton, Way::ctrlEscape, Way::windowClose}) {
        SCOPED_TRACE(int(way));
        {
            // Qt's backend is connected, as after an earlier recording.
            AudioRecorder warm;
            awaitTask(warm.start(), 60000);
            awaitTask(warm.stop());
        }
        AudioCaptureButton* button = buttonFor(cardID_);
        AudioCapturePanel* panel = openPanel(button);
        ASSERT_TRUE(panel);
        // The server is halted only now that the panel is open, because openPanel waits for the
        // application list and would wait in vain on a hung server.
        sound.stall(true);
        // Lets the server go on even if an ASSERT leaves the loop early; otherwise it would hang
        // for the tests that follow. On the normal way it is resumed further down, before the next
        // recording, and the guard then repeats that.
        const auto resume = qScopeGuard([&] { sound.stall(false); });
        QTest::mouseClick(childNamed<QPushButton>(panel, "startRecording"), Qt::LeftButton);
        // Live chunks go to Deepgram here: no engine loads, the start waits on the microphone.
        EXPECT_EQ(panel->phase(), CapturePhase::warmingModel(
                                      QString::fromUtf8("Starting live transcription with Deepgram…")));
        ASSERT_TRUE(visibleIn(panel, "processingCancel"));
        // Measures from just before the cancel. An end within startTimeoutMs shows that the cancel
        // ended the start, since a start that merely ran into its time limit would take longer.
        QElapsedTimer waited;
        waited.start();
        switch (way) {
            case Way::cancelButton:
                QTest::mouseClick(childNamed<QPushButton>(panel, "processingCancel"), Qt::LeftButton);
                break;
            case Way::ctrlEscape:
                QTest::keyClick(panel, Qt::Key_Escape, Qt::ControlModifier);
                break;
            case Way::windowClose:
                panel->close();
                break;
        }
        // Two things must be over: the panel closed, and CaptureStart no longer starting. While a
        // start is under way another one is refused, so the recording below depends on the second.
        EXPECT_TRUE(waitUntil([&] { return !button->panel() && !CaptureStart::isStarting(); }, 30000));
        EXPECT_LT(waited.elapsed(), AudioRecorder::startTimeoutMs) << "the start ended with the cancel";
        EXPECT_EQ(store_->activeSession(), nullptr);
        EXPECT_EQ(windowOpens_, 0);
        sound.stall(false);

        // A record-only batch, which needs no engine, shows what the cancelled start left behind.
        // Had its stream come up after the server went on, two capture streams would be open and
        // the wait for exactly 1 would fail.
        const CaptureStart::Outcome next = awaitTask(
            CaptureStart::start(*store_, cardID_, {{}, RecordingMode::batch(std::nullopt), std::nullopt}),
            60000);
        ASSERT_EQ(next.kind, CaptureStart::Outcome::Kind::started) << next.text.toStdString();
        EXPECT_TRUE(waitUntil([&] { return sound.captureStreams() == 1; }, 30000));
        awaitTask(CaptureStart::stop(*store_, store_->activeSession()), 30000);
        EXPECT_TRUE(waitUntil([&] { return sound.captureStreams() == 0; }, 30000));
        // The recording that succeeded may have asked for the window. The count goes back to zero
        // because the next pass expects that its cancelled start opened none.
        windowOpens_ = 0;
    }
}

TEST_F(RecordingControls, OneCaptureAtATime) {
    AudioCaptureButton* a = buttonFor(cardID_);
    AudioCaptureButton* b = buttonFor(otherCard_);
    AudioCapturePanel* first = openPanel(a);
    AudioCapturePanel* second = openPanel(b);
    ASSERT_TRUE(first && second);
    // Transcription off: a record-only batch, which starts without an engine.
    toggle(childNamed<QCheckBox>(first, "transcribeSwitch"));
    QTest::mouseClick(childNamed<QPushButton>(first, "startRecording"), Qt::LeftButton);
    QTest::keyClick(first, Qt::Key_Return, Qt::ControlModifier);  // a second press while it starts
    // True at once after the click. The start is claimed before anything is awaited, which is what
    // turns away both the second key press and the other panel's click.
    ASSERT_TRUE(CaptureStart::isStarting());
    QTest::mouseClick(childNamed<QPushButton>(second, "startRecording"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return second->phase().kind == CapturePhase::Kind::failed; }));
    // The panel that came second is told in its own window why it did not start, while the first
    // start goes on undisturbed.
    EXPECT_EQ(childNamed<QLabel>(second, "failedText")->text(), CaptureStart::refusedText());

    ASSERT_TRUE(waitUntil([&] { return store_->activeSession() != nullptr; }, 15000));
    const auto session = store_->activeSession();
    EXPECT_EQ(session->cardID(), cardID_);
    EXPECT_EQ(session->mode(), RecordingMode::batch(std::nullopt));
    EXPECT_TRUE(waitUntil([&] { return !a->panel(); })) << "the panel closes after a start";
    EXPECT_EQ(windowOpens_, 1);
    // Leaves time for a second session to appear, had the key press made one. Comparing the
    // pointer then shows that the active session was not replaced.
    test::AppStoreFixture::settle(100);
    EXPECT_EQ(store_->activeSession(), session) << "the second press made no session";

    // The toolbar items: A's indicator, B's disabled button.
    EXPECT_TRUE(a->isRecordingThisCard());
    EXPECT_FALSE(a->recordButton()->isVisible());
    ASSERT_TRUE(a->indicator());
    EXPECT_TRUE(a->indicator()->isVisible());
    EXPECT_TRUE(b->recordButton()->isVisible());
    EXPECT_FALSE(b->recordButton()->isEnabled());
    EXPECT_EQ(b->recordButton()->toolTip(), AudioCaptureButton::helpText());
    // A start made anyhow while a session runs is refused.
    const CaptureStart::Outcome late = awaitTask(CaptureStart::start(*store_, otherCard_, *ui::planCapture({}, true)));
    EXPECT_EQ(late.kind, CaptureStart::Outcome::Kind::refused);
    EXPECT_EQ(store_->activeSession(), session);
}

TEST_F(RecordingControls, APanelClosedDuringABatchStartStillOpensTheWindow) {
    AudioCaptureButton* button = buttonFor(cardID_);
    AudioCapturePanel* panel = openPanel(button);
    ASSERT_TRUE(panel);
    toggle(childNamed<QRadioButton>(panel, "modeBatch"));
    QTest::mouseClick(childNamed<QPushButton>(panel, "startRecording"), Qt::LeftButton);
    EXPECT_EQ(panel->phase(), CapturePhase::config()) << "a batch start keeps the choices on screen";
    // Cancel here only closes the panel. The batch start was already under way and goes on by
    // itself, unlike a live start, which ends with its panel.
    panel->cancel();
    EXPECT_TRUE(waitUntil([&] { return !button->panel(); }));
    ASSERT_TRUE(waitUntil([&] { return store_->activeSession() != nullptr; }, 15000));
    EXPECT_EQ(windowOpens_, 1);
    // The default engine is the small on-device model, carried in the batch mode.
    EXPECT_EQ(store_->activeSession()->mode(), RecordingMode::batch(TranscriptionEngine::whisper(WhisperModel::small)));
}

// ---- the window ----

TEST_F(RecordingControls, TheWindowFollowsALiveSession) {
    LiveCaptureConfig config;
    config.translateEnabled = true;
    config.targetLanguage = "German";
    // planCapture sets 3. With 1, a single text is enough to be sent for translation.
    config.translationBatchSize = 1;
    auto session = sessionFor(config, RecordingMode::live());
    // Started first and made active afterwards. The window shows the store's active session, so it
    // finds one that is past its start-up and shows the transcript layout at once.
    awaitTask(session->start());
    store_->setActiveSession(session);
    openWindow();
    LiveRecordingWindowView* v = view();
    ASSERT_TRUE(v && QTest::qWaitForWindowExposed(window_));
    EXPECT_EQ(childNamed<QLabel>(v, "sourceName")->text(), "Microphone");
    EXPECT_FALSE(visibleIn(v, "batchTag"));
    EXPECT_FALSE(visibleIn(v, "chunkErrorLine"));
    // Before the first text the label holds a placeholder, told from real text by its italic type.
    // The italics must go once text arrives, which is checked below.
    EXPECT_EQ(childNamed<QLabel>(v, "transcriptText")->text(), QString::fromUtf8("Listening…"));
    EXPECT_TRUE(childNamed<QLabel>(v, "transcriptText")->font().italic());
    EXPECT_EQ(childNamed<QLabel>(v, "footerStatus")->text(), QString::fromUtf8("Listening… (Deepgram)"));
    EXPECT_EQ(childNamed<QLabel>(v, "translationLanguage")->text(), "German");
    EXPECT_EQ(childNamed<QLabel>(v, "translationText")->text(), QString::fromUtf8("Translation will appear here…"));

    // Texts arrive; the transcript area follows them to the end.
    int n = 0;
    // The counter is a local captured by reference and is raised with each answer, so the
    // sentences are numbered from 1. The function is replaced further down, before the test ends.
    deepgram_ = [&n](const RecordedRequest&) {
        return deepgramSays(QStringLiteral("Sentence number %1 of a long talk that needs several lines of the "
                                           "transcript area to show, so that the area has to scroll to its end.")
                                .arg(++n));
    };
    for (int i = 0; i < 8; ++i) {
        // Hands the session a chunk directly instead of playing sound into the microphone. The
        // wait after it lets each sentence arrive before the next chunk goes out, which keeps
        // their order fixed.
        LiveTranscriptionSession::deliverChunk(QPointer<LiveTranscriptionSession>(session.get()), chunkOf(1000 + i));
        ASSERT_TRUE(waitUntil([&] { return session->liveTranscript().contains(QStringLiteral("number %1 ").arg(i + 1)); }));
    }
    EXPECT_EQ(v->transcriptText(), session->liveTranscript());
    EXPECT_FALSE(childNamed<QLabel>(v, "transcriptText")->font().italic());
    auto* bar = childNamed<QScrollArea>(v, "transcriptArea")->verticalScrollBar();
    // A maximum above zero is part of the condition because an area that need not scroll has value
    // and maximum both at 0 and would count as being at its end.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    ASSERT_TRUE(waitUntil([&] { return childNamed<QLabel>(v, "translationText")->text() == "Hallo Welt"; }));

    // Collapsing the translation removes its text area.
    QTest::mouseClick(childNamed<QPushButton>(v, "translationToggle"), Qt::LeftButton);
    EXPECT_FALSE(v->showTranslation());
    EXPECT_FALSE(visibleIn(v, "translationArea"));
    QTest::mouseClick(childNamed<QPushButton>(v, "translationToggle"), Qt::LeftButton);
    EXPECT_TRUE(visibleIn(v, "translationArea"));

    // Three failures in a row show the error line; the next text clears it.
    deepgram_ = [](const RecordedRequest&) { return ReplayResponse::withStatus(500, "boom"); };
    // The three chunks go out without a wait between them, as their order does not matter: each
    // one fails. The line appears for the run of failures and repeats the session's own error
    // text.
    for (int i = 0; i < 3; ++i) {
        LiveTranscriptionSession::deliverChunk(QPointer<LiveTranscriptionSession>(session.get()), chunkOf(2000 + i));
    }
    ASSERT_TRUE(waitUntil([&] { return visibleIn(v, "chunkErrorLine"); }));
    EXPECT_EQ(childNamed<QLabel>(v, "chunkErrorText")->text(), *session->chunkError());
    deepgram_ = [](const RecordedRequest&) { return deepgramSays("back"); };
    LiveTranscriptionSession::deliverChunk(QPointer<LiveTranscriptionSession>(session.get()), chunkOf(3000));
    EXPECT_TRUE(waitUntil([&] { return !visibleIn(v, "chunkErrorLine"); }));
}

TEST_F(RecordingControls, StartUpAndBatchSessionsShowTheirOwnLayouts) {
    // A live session on the on-device engine that has not started yet is importing.
    QSettings().remove("transcription_backend");
    // The session is made active without being started, which holds it in its first phase for as
    // long as the test looks.
    store_->setActiveSession(sessionFor({}, RecordingMode::live()));
    openWindow();
    LiveRecordingWindowView* v = view();
    ASSERT_TRUE(v && QTest::qWaitForWindowExposed(window_));
    EXPECT_TRUE(visibleIn(v, "startupRow"));
    EXPECT_TRUE(visibleIn(v, "startupHint"));
    EXPECT_FALSE(visibleIn(v, "transcriptText"));
    EXPECT_FALSE(visibleIn(v, "translationPane"));

    // A replaced session is shown from then on; the window stays open.
    LiveCaptureConfig translating;
    // Translation is on in the config, so the hidden pane below comes from the batch mode and not
    // from a switch that is off.
    translating.translateEnabled = true;
    // Goes from one session straight to another with no empty value between them. The window takes
    // this as a change of content; only the null further down counts as an end.
    store_->setActiveSession(sessionFor(translating, RecordingMode::batch(std::nullopt)));
    ASSERT_TRUE(window_);
    EXPECT_TRUE(visibleIn(v, "batchTag"));
    EXPECT_TRUE(visibleIn(v, "batchNote"));
    EXPECT_EQ(childNamed<QLabel>(v, "batchStatus")->text(), QString::fromUtf8("Recording…"));
    EXPECT_FALSE(visibleIn(v, "startupRow"));
    EXPECT_FALSE(visibleIn(v, "translationPane")) << "a batch never shows the translation pane";
    store_->setActiveSession(nullptr);
    EXPECT_TRUE(waitUntil([&] { return !window_; })) << "the session went away: the window closes";
}

TEST_F(RecordingControls, AWindowOpenedWithoutASessionWaitsForOneToComeAndGo) {
    openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    EXPECT_FALSE(visibleIn(view(), "sessionContent"));
    // Sets null where there was none already. The window must not read this as a session that went
    // away, or it would close as soon as it was opened.
    store_->setActiveSession(nullptr);
    test::AppStoreFixture::settle();
    ASSERT_TRUE(window_) << "the first value is no change";
    // Now a session comes and goes, and the same null that was ignored before closes the window.
    store_->setActiveSession(sessionFor({}, RecordingMode::batch(std::nullopt)));
    EXPECT_TRUE(visibleIn(view(), "sessionContent"));
    store_->setActiveSession(nullptr);
    EXPECT_TRUE(waitUntil([&] { return !window_; }));
}

TEST_F(RecordingControls, AStopThatFailsIsToldAndTheWindowStillCloses) {
    // Application audio that never started: its stop throws.
    LiveCaptureConfig config;
    config.source = LiveAudioSource::appAudio(AppAudioSource::allApps());
    store_->setActiveSession(sessionFor(config, RecordingMode::batch(std::nullopt)));
    openWindow();
    LiveRecordingWindowView* v = view();
    ASSERT_TRUE(v && QTest::qWaitForWindowExposed(window_));
    QTest::mouseClick(childNamed<QPushButton>(v, "stopAndSave"), Qt::LeftButton);
    // The window closes although the stop failed, and the session is let go of too. The toast is
    // then the only place that tells of it, so both its beginning and the reason are checked.
    ASSERT_TRUE(waitUntil([&] { return !window_; }));
    EXPECT_EQ(store_->activeSession(), nullptr);
    ASSERT_TRUE(store_->toastMessage());
    EXPECT_TRUE(store_->toastMessage()->startsWith(CaptureStart::stopFailedText(QString())));
    EXPECT_TRUE(store_->toastMessage()->contains("Not currently recording."));
}

// A batch transcription that fails after Stop & Save: the window goes, the toast names
// the failure, and the recording stays on the card for its Transcribe button.
TEST_F(RecordingControls, AFailedTranscriptionAfterStopAndSaveIsToldAndTheRecordingKept) {
    deepgram_ = [](const RecordedRequest&) { return ReplayResponse::withStatus(500, "down", "text/plain"); };
    auto session = sessionFor({}, RecordingMode::batch(TranscriptionEngine::deepgram()));
    awaitTask(session->start());
    // Waits until sound has really arrived, so that the stop has a recording to save and to send.
    ASSERT_TRUE(waitUntil([&] { return session->receivedSeconds() > 0; }, 15000));
    store_->setActiveSession(session);
    openWindow();
    ASSERT_TRUE(view() && QTest::qWaitForWindowExposed(window_));
    QTest::mouseClick(childNamed<QPushButton>(view(), "stopAndSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window_; }, 30000));
    ASSERT_TRUE(store_->toastMessage());
    EXPECT_TRUE(store_->toastMessage()->startsWith("Transcription failed: Deepgram returned HTTP 500"))
        << store_->toastMessage()->toStdString();
    EXPECT_TRUE(store_->toastMessage()->contains("Transcribe button"));
    // The audio block is there and no transcript follows it: saving the recording does not depend
    // on the answer of the service.
    EXPECT_EQ(types(), QStringList({"text", "text", "audio"}));
}

TEST_F(RecordingControls, AStopLetsGoOnlyOfTheSessionItStopped) {
    // The stop waits for the transcription service's answer, so another session takes the
    // window while it runs (without an engine a stop may finish before it returns).
    deepgram_ = [](const RecordedRequest&) { return deepgramSays("Done."); };
    auto stopped = sessionFor({}, RecordingMode::batch(TranscriptionEngine::deepgram()));
    awaitTask(stopped->start());
    ASSERT_TRUE(waitUntil([&] { return stopped->receivedSeconds() > 0; }, 15000));
    auto next = sessionFor({}, RecordingMode::batch(std::nullopt));
    store_->setActiveSession(stopped);
    // The task is kept and not awaited yet. The stop is already marked as running when the call
    // returns, which the next line checks, and the session can be exchanged in the meantime.
    auto stopping = CaptureStart::stop(*store_, stopped);
    EXPECT_TRUE(CaptureStart::isStopping(stopped.get()));
    store_->setActiveSession(next);
    awaitTask(std::move(stopping), 30000);
    // At its end the stop must clear the active session only if that is still the one it stopped.
    // Clearing it regardless would take away the session that came after.
    EXPECT_EQ(store_->activeSession(), next);
    EXPECT_FALSE(CaptureStart::isStopping(stopped.get()));
}

TEST_F(RecordingControls, TheCountsRunFromTheirOwnShowing) {
    // A tick of 10 ms lets a count of 3 come up quickly. It is set before the button and window
    // exist, so that their timers are made with it.
    ui::timings().recordingTickMs = 10;
    auto session = sessionFor({}, RecordingMode::batch(std::nullopt));
    awaitTask(session->start());
    store_->setActiveSession(session);
    AudioCaptureButton* button = buttonFor(cardID_);
    // The button shows an indicator because the active session belongs to its own card. It is
    // there at once, without a click.
    ui::LiveRecordingIndicator* indicator = button->indicator();
    ASSERT_TRUE(indicator && indicator->isVisible());
    ASSERT_TRUE(waitUntil([&] { return indicator->elapsed() >= 3; }));
    EXPECT_EQ(indicator->elapsedText(), ui::elapsedText(indicator->elapsed()));

    // "Show" opens the window; closing it leaves the session recording; "Show" again
    // brings it back counting from nothing.
    QTest::mouseClick(childNamed<QPushButton>(indicator, "indicatorShow"), Qt::LeftButton);
    ASSERT_TRUE(window_ && QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(waitUntil([&] { return view()->elapsed() >= 3; }));
    window_->close();
    ASSERT_TRUE(waitUntil([&] { return !window_; }));
    EXPECT_EQ(store_->activeSession(), session);
    QTest::mouseClick(childNamed<QPushButton>(indicator, "indicatorShow"), Qt::LeftButton);
    ASSERT_TRUE(window_);
    // Below 3 and not exactly 0, since at 10 ms a tick or two may already have passed. Counting on
    // from the closed window would give at least 3.
    EXPECT_LT(view()->elapsed(), 3);
    QTest::mouseClick(childNamed<QPushButton>(indicator, "indicatorShow"), Qt::LeftButton);
    // Opened, opened again after the close, and raised. The third request must find the window
    // already open and make no other, as the next line checks.
    EXPECT_EQ(windowOpens_, 3);
    EXPECT_EQ(QApplication::topLevelWidgets().count(view()->window()), 1) << "one window, raised";
}

// Record on card A from its toolbar button, keep Microphone and Live, start; the window
// opens and the indicator replaces A's button while B's is disabled; speech plays into
// the microphone; "Stop & Save" writes the blocks, the window closes and both buttons
// come back.
TEST_F(RecordingControls, ARecordingFromTheToolbarEndsOnTheCard) {
    const QString speech = files_.filePath("speech.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"The cat sat on the mat.", "It was a sunny day."}, 1.5, speech));
    int n = 0;
    // Answers by the order of requests: "First.", "Second.", and "More." for the third and any
    // later one. Since the transcript must read exactly "First. Second.", an extra chunk would
    // show as a wrong text.
    deepgram_ = [&n](const RecordedRequest&) { return deepgramSays(QStringList{"First.", "Second.", "More."}[std::min(n++, 2)]); };
    AudioCaptureButton* a = buttonFor(cardID_);
    AudioCaptureButton* b = buttonFor(otherCard_);
    AudioCapturePanel* panel = openPanel(a);
    ASSERT_TRUE(panel);
    toggle(childNamed<QCheckBox>(panel, "translateSwitch"));
    childNamed<QComboBox>(panel, "languageMenu")->setCurrentText("German");
    // setCurrentText does not emit textActivated, which stands for a choice by the user, so it is
    // sent by hand for the panel to take up the language.
    Q_EMIT childNamed<QComboBox>(panel, "languageMenu")->textActivated("German");
    QTest::keyClick(panel, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return window_ && store_->activeSession(); }, 15000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    EXPECT_TRUE(waitUntil([&] { return !a->panel(); }));
    EXPECT_TRUE(a->indicator() && a->indicator()->isVisible());
    EXPECT_FALSE(b->recordButton()->isEnabled());

    auto player = SoundServer::shared().playIntoMicrophone(speech);
    // The player's end means the file has been played in full. The transcript is waited for
    // separately, as the last chunk still has to be cut and answered.
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return view()->transcriptText() == "First. Second."; }, 15000));
    QTest::keyClick(window_, Qt::Key_Return, Qt::ControlModifier);
    // Checked without a wait: the stop is marked and the button disabled within the key press, so
    // that a second press cannot stop the session again.
    EXPECT_TRUE(view()->isStopping());
    EXPECT_FALSE(childNamed<QPushButton>(view(), "stopAndSave")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !window_; }, 30000));
    EXPECT_EQ(store_->activeSession(), nullptr);
    // The order on the card is part of what is saved: the recording first, then its transcript,
    // then the translation. The indexes 3 and 4 below rely on it.
    ASSERT_EQ(types(), QStringList({"text", "text", "audio", "transcript", "translation"}));
    EXPECT_EQ(stored()[3].data.textValue(), "First. Second.");
    EXPECT_EQ(stored()[4].metadata->value("language"), "German");
    EXPECT_FALSE(a->indicator());
    EXPECT_TRUE(a->recordButton()->isVisible() && a->recordButton()->isEnabled());
    EXPECT_TRUE(b->recordButton()->isEnabled());
}

// ---- the program's end ----

// Every end of the program (Quit, the main window closed, a signal, a relaunch) first
// flushes and waits: a recording under way is stopped and saved then, as Stop & Save
// saves it, without the slow steps the end would not wait for (a batch's transcription,
// the final translation, chunks still in transcription past a short wait).
TEST_F(RecordingControls, AnEndWhileRecordingSavesTheRecordingFirst) {
    // One row for each way a recording can end early: the mode, the block types on the card
    // afterwards, and how many transcription requests may have been made by then.
    struct Case {
        const char* name;
        RecordingMode mode;
        QStringList types;
        int deepgramCalls;
    };
    const Case cases[] = {
        {"batch with Deepgram: the recording, not transcribed",
         RecordingMode::batch(TranscriptionEngine::deepgram()),
         {"text", "text", "audio"},
         0},
        {"live: the recording and the text that came, not the chunk still out",
         RecordingMode::live(),
         {"text", "text", "audio", "transcript"},
         2},
    };
    // Stop & Save would wait longer for the chunk still out than the end waits at all.
    CaptureStart::sessionOptions().drainDeadlineMs = 60000;
    CaptureStart::sessionOptions().hurriedDrainMs = 300;
    deepgram_ = [](const RecordedRequest& r) {
        // Tells the two chunks apart by size. chunkOf(1000) has a body of 44 + 2000 = 2044 bytes
        // and is answered at once; chunkOf(1001) has 2046 and its answer is held back for 60
        // seconds.
        ReplayResponse answer = deepgramSays(r.body.size() == 44 + 2000 ? "one" : "late");
        if (r.body.size() != 44 + 2000) answer.headPauseMs = 60000;  // still out at the end
        return answer;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Begins each row on a fresh card; the blocks saved by the row before would otherwise
        // stand in the list that is compared.
        startWithCard();
        deepgramCalls_ = 0;
        LiveCaptureConfig config;
        config.translateEnabled = true;  // never waited for at the end
        const CaptureStart::Outcome started =
            awaitTask(CaptureStart::start(*store_, cardID_, {config, c.mode, std::nullopt}));
        ASSERT_EQ(started.kind, CaptureStart::Outcome::Kind::started) << started.text.toStdString();
        const std::shared_ptr<LiveTranscriptionSession> session = store_->activeSession();
        ASSERT_TRUE(session);
        ASSERT_TRUE(waitUntil([&] { return session->receivedSeconds() > 0; }, 15000));
        if (c.mode.isLive()) {
            LiveTranscriptionSession::deliverChunk(session.get(), chunkOf(1000));
            LiveTranscriptionSession::deliverChunk(session.get(), chunkOf(1001));
            // Both conditions are needed. The text shows that the first chunk was answered, the 2
            // calls that the second has reached the server and is waiting there. Without the
            // second condition the end might come before that chunk was sent.
            ASSERT_TRUE(
                waitUntil([&] { return session->liveTranscript() == "one" && deepgramCalls_ == 2; }, 15000));
        }
        // A recording under way counts as something unwritten, with no reason yet as nothing has
        // failed.
        EXPECT_EQ(QuitFlush::unwritten(), Unwritten::ofRecording({}));

        // An empty result means that nothing is left to write. The flush stops the session itself;
        // the test never calls stop.
        EXPECT_EQ(QuitFlush::flushAndWait(15000), std::nullopt) << "the recording is with the card writer";
        EXPECT_EQ(types(), c.types);
        if (c.mode.isLive()) {
            EXPECT_EQ(stored().last().data.textValue(), "one");
        }
        EXPECT_EQ(deepgramCalls_, c.deepgramCalls);
        ASSERT_TRUE(waitUntil([&] { return !store_->activeSession(); }));
        // A second end finds nothing to do even with no time to wait, and the comparison after it
        // shows that the blocks were not written again.
        EXPECT_EQ(QuitFlush::flushAndWait(0), std::nullopt);
        EXPECT_EQ(types(), c.types) << "saved once";
    }
}

// Audio that cannot be saved at the end (its card was deleted for good meanwhile) is said
// as unwritten edits are, with the reason; the next end tries again.
TEST_F(RecordingControls, ARecordingNotSavedAtTheEndIsSaidAndTriedAgain) {
    const CaptureStart::Outcome started = awaitTask(
        CaptureStart::start(*store_, otherCard_, {{}, RecordingMode::batch(std::nullopt), std::nullopt}));
    ASSERT_EQ(started.kind, CaptureStart::Outcome::Kind::started) << started.text.toStdString();
    const std::shared_ptr<LiveTranscriptionSession> session = store_->activeSession();
    ASSERT_TRUE(waitUntil([&] { return session->receivedSeconds() > 0; }, 15000));
    // Keeps the whole record, so that the same card, with the same id, can be put back after it
    // has been deleted for good.
    const std::optional<CardRecord> kept = test::storeDb(*store_)->fetchCard(otherCard_);
    ASSERT_TRUE(kept);
    test::storeDb(*store_)->permanentlyDeleteCard(otherCard_);

    const Unwritten lost = Unwritten::ofRecording("Couldn't save the audio: its card no longer exists");
    // With no time to wait, the flush starts the stop and returns before the save could fail, so
    // the recording is reported without a reason. The reason appears once the stop is through.
    EXPECT_EQ(QuitFlush::flushAndWait(0), Unwritten::ofRecording({})) << "stopped, being saved";
    ASSERT_TRUE(waitUntil([&] { return !store_->activeSession(); }, 15000));
    // The session is no longer active, yet its audio is not dropped: it stays held with the reason
    // of the failure, so that a later flush can try again.
    EXPECT_EQ(QuitFlush::unwritten(), lost) << "the stopped recording is still held";
    EXPECT_EQ(QuitFlush::flushAndWait(0), lost) << "tried again, in vain";
    EXPECT_EQ(lost.lostLine(),
              "orvex-note: ending with the recording not saved (Couldn't save the audio: its card no longer "
              "exists): it is lost");

    CardRecord back = *kept;
    // Puts the card back, which removes the cause of the failure. The flush that follows writes
    // the held audio to the card, where it becomes the last block.
    test::storeDb(*store_)->insertCard(back);
    EXPECT_EQ(QuitFlush::flushAndWait(15000), std::nullopt);
    QList<Block> other = blocks(test::storeDb(*store_)->fetchCard(otherCard_)->bodyJSON);
    ASSERT_FALSE(other.isEmpty());
    EXPECT_EQ(other.last().type, BlockType::Audio);
}

TEST(RecordingWindowSlot, TheShellBuildsTheRecordingWindow) {
    // Without a builder in this slot the shell would have no view to show for the recording
    // window. The other tests would not notice, as the fixture builds its window itself.
    EXPECT_TRUE(ui::ViewSlots::standard().liveRecording);
}

}  // namespace
}  // namespace qn
