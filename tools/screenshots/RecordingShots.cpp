#include "RecordingShots.h"
#include "ShotKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QCoro/QCoroTask>
#include <cstdio>
#include <memory>

#include "app/capture/LiveTranscriptionSession.h"
#include "app/store/AppStore.h"
#include "blocks/Block.h"
#include "ui/DesktopApp.h"
#include "ui/Theme.h"
#include "ui/capture/AudioCaptureButton.h"
#include "ui/capture/AudioCapturePanel.h"
#include "ui/capture/CaptureStart.h"
#include "ui/capture/LiveRecordingWindowView.h"

#ifdef QN_SHOTS_TEST_KIT
#include "speech/SpeechTestKit.h"
#include "speech/WhisperEngine.h"
#include "support/ReplayServer.h"
#include "support/SoundServer.h"
#endif

namespace qn::shots {

namespace {

#ifdef QN_SHOTS_TEST_KIT
// Lays widgets out again without running anything else queued: a picture of the state
// the last call left, before the work it started reports back.
void layOutOnly() {
    for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Runs `task` to its end while the event loop turns; false when it threw or timed out.
bool finish(QCoro::Task<void> task, int ms = 30000) {
    auto done = std::make_shared<int>(0);  // 1 done, 2 failed
    auto run = [](QCoro::Task<void> t, std::shared_ptr<int> state) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
            *state = 1;
        } catch (...) {
            *state = 2;
        }
    };
    auto runner = run(std::move(task), done);
    waitFor([&] { return *done != 0; }, ms);
    return *done == 1;
}

#endif

// The toolbar strip: the record buttons of two cards.
QWidget* toolbarStrip(AppStore& store, const QString& cardA, const QString& cardB) {
    auto* strip = new QWidget(nullptr, Qt::Window);
    strip->setObjectName(QStringLiteral("recordStrip"));
    auto* v = new QVBoxLayout(strip);
    v->setContentsMargins(ui::px(16), ui::px(12), ui::px(16), ui::px(12));
    v->setSpacing(ui::px(10));
    for (const auto& [card, name] : {std::pair{cardA, QStringLiteral("This card")}, std::pair{cardB, QStringLiteral("Another card")}}) {
        auto* row = new QHBoxLayout();
        auto* label = new QLabel(name, strip);
        label->setMinimumWidth(ui::px(110));
        row->addWidget(label);
        row->addWidget(new ui::AudioCaptureButton(store, card, strip));
        row->addStretch(1);
        v->addLayout(row);
    }
    strip->resize(ui::px(320), strip->sizeHint().height());
    return strip;
}

#ifdef QN_SHOTS_TEST_KIT
QByteArray deepgramJson(const QString& text) {
    const QJsonObject alt{{"transcript", text}};
    const QJsonObject channel{{"alternatives", QJsonArray{alt}}};
    return QJsonDocument(QJsonObject{{"results", QJsonObject{{"channels", QJsonArray{channel}}}}}).toJson(QJsonDocument::Compact);
}

QByteArray anthropicText(const QString& text) {
    auto event = [](const char* type, const QJsonObject& o) {
        return QByteArray("event: ") + type + "\ndata: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n";
    };
    QByteArray body = event("message_start", {{"type", "message_start"},
                                              {"message", QJsonObject{{"id", "msg_t"}, {"type", "message"}, {"role", "assistant"},
                                                                      {"content", QJsonArray()}, {"model", "claude"},
                                                                      {"usage", QJsonObject{{"input_tokens", 5}, {"output_tokens", 1}}}}}});
    body += event("content_block_start",
                  {{"type", "content_block_start"}, {"index", 0}, {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
    body += event("content_block_delta", {{"type", "content_block_delta"},
                                          {"index", 0},
                                          {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
    body += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    body += event("message_delta", {{"type", "message_delta"},
                                    {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
                                    {"usage", QJsonObject{{"output_tokens", 20}}}});
    body += event("message_stop", {{"type", "message_stop"}});
    return body;
}

#endif

}  // namespace

bool shootRecording(ui::DesktopApp& shell, const QString& cardID,
                    const std::function<bool(const QImage&, const QString&)>& save) {
    AppStore& store = shell.store();
    bool ok = true;
    QWidget* main = shell.mainWindow();
    const QString otherCard = [&] {
        for (const CardSummary& c : store.stableCards()) {
            if (c.id != cardID) return c.id;
        }
        return QString();
    }();
    auto grab = [&](QWidget* w, const QString& name) { ok = save(w->grab().toImage(), name) && ok; };
    auto shoot = [&](QWidget* w, const QString& name) {
        spin(60);
        grab(w, name);
    };

    std::unique_ptr<QWidget> strip(toolbarStrip(store, cardID, otherCard));
    strip->show();
    shoot(strip.get(), QStringLiteral("record-button-idle"));

    // The panel: the choices, more of them, the explainer, the failure.
    using Panel = ui::AudioCapturePanel;
    Panel::prober() = [](bool) -> QCoro::Task<PermissionState> { co_return PermissionState{}; };
    Panel::appLister() = []() -> QCoro::Task<QList<AppAudioSource>> {
        co_return QList<AppAudioSource>{AppAudioSource::allApps(), {"firefox-esr", "Firefox", true},
                                        {"spotify", "Spotify", true}};
    };
    auto openPanel = [&] {
        auto* panel = new Panel(store, cardID, main);
        panel->open();
        waitFor([&] {
            return panel->permissionState().has_value() && !panel->loadingApps() && panel->onDeviceEngine().has_value();
        });
        spin(100);  // the credentials load
        return QPointer<Panel>(panel);
    };
    QPointer<Panel> panel = openPanel();
    shoot(panel, QStringLiteral("capture-panel"));
    if (auto* apps = panel->findChild<QPushButton*>(QStringLiteral("sourceApps"))) apps->click();
    if (auto* batch = panel->findChild<QRadioButton*>(QStringLiteral("modeBatch"))) batch->click();
    if (auto* translate = panel->findChild<QCheckBox*>(QStringLiteral("translateSwitch"))) translate->click();
    if (auto* lang = panel->findChild<QComboBox*>(QStringLiteral("languageMenu"))) lang->setCurrentText(QStringLiteral("German"));
    waitFor([&] { return panel->permissionState().has_value(); });
    shoot(panel, QStringLiteral("capture-panel-options"));
    panel->cancel();
    waitFor([&] { return !panel; });

    // No microphone (no input device, or no sound server).
    Panel::prober() = [](bool) -> QCoro::Task<PermissionState> {
        co_return PermissionState{{RequiredPermission::microphone}};
    };
    panel = openPanel();
    shoot(panel, QStringLiteral("capture-panel-no-microphone"));
    panel->cancel();
    waitFor([&] { return !panel; });

    Panel::prober() = [](bool apps) -> QCoro::Task<PermissionState> {
        PermissionState s;
        s.missing = {RequiredPermission::microphone};
        if (apps) s.missing.append(RequiredPermission::screenRecording);
        co_return s;
    };
    panel = openPanel();
    Panel::prober() = [](bool) -> QCoro::Task<PermissionState> {
        co_return PermissionState{{RequiredPermission::microphone, RequiredPermission::screenRecording}};
    };
    if (auto* setUp = panel->findChild<QPushButton*>(QStringLiteral("setUpPermissions"))) setUp->click();
    waitFor([&] { return panel->permissionState() && panel->permissionState()->missing.size() == 2; });
    shoot(panel, QStringLiteral("capture-panel-explainer"));
    panel->cancel();
    waitFor([&] { return !panel; });
    Panel::prober() = [](bool) -> QCoro::Task<PermissionState> { co_return PermissionState{}; };

#ifdef QN_SHOTS_TEST_KIT
    test::SoundServer::shared();
    QTemporaryDir models;
    WhisperEngine tiny(test::writeTinyWhisperModel(models.path(), test::TinyWeights::endAtOnce));
    WhisperEngine missing(std::nullopt);

    // No model: the system recogniser stands in (English), or nothing can serve the
    // language and a start says why.
    QSettings().remove(QStringLiteral("transcription_backend"));
    ui::CaptureStart::sessionOptions().engine = &missing;
    ui::CaptureStart::sessionOptions().speechLocale = QLocale::c();
    panel = openPanel();
    shoot(panel, QStringLiteral("capture-panel-system-speech"));
    panel->cancel();
    waitFor([&] { return !panel; });
    ui::CaptureStart::sessionOptions().speechLocale = QLocale(QLocale::German, QLocale::Germany);
    panel = openPanel();
    shoot(panel, QStringLiteral("capture-panel-no-engine"));
    if (auto* start = panel->findChild<QPushButton*>(QStringLiteral("startRecording"))) start->click();
    waitFor([&] { return panel->phase().kind == ui::CapturePhase::Kind::failed; });
    shoot(panel, QStringLiteral("capture-panel-failed"));
    panel->cancel();
    waitFor([&] { return !panel; });

    // A live start on the on-device engine: the panel while the model loads, then the
    // window while the engine starts (pictures of the state before the engine reports).
    ui::CaptureStart::sessionOptions().speechLocale.reset();
    ui::CaptureStart::sessionOptions().engine = &tiny;
    panel = openPanel();
    if (auto* start = panel->findChild<QPushButton*>(QStringLiteral("startRecording"))) start->click();
    layOutOnly();
    grab(panel, QStringLiteral("capture-panel-warming"));
    waitFor([&] { return !panel && store.activeSession(); }, 30000);
    finish(ui::CaptureStart::stop(store, store.activeSession()));
    spin(100);
    {
        auto session = std::make_shared<LiveTranscriptionSession>(cardID, &store, LiveCaptureConfig{},
                                                                  RecordingMode::live(), ui::CaptureStart::sessionOptions());
        auto starting = session->start();  // runs until it waits for the engine
        store.setActiveSession(session);
        shell.openWindow(QLatin1String(ui::DesktopApp::kLiveRecordingID));
        QWidget* window = shell.window(QLatin1String(ui::DesktopApp::kLiveRecordingID));
        layOutOnly();
        if (window) grab(window, QStringLiteral("recording-startup"));
        finish(std::move(starting));
        finish(ui::CaptureStart::stop(store, session));
        waitFor([&] { return !shell.window(QLatin1String(ui::DesktopApp::kLiveRecordingID)); });
    }

    // Listening on Deepgram with a translation: three texts, then three failures.
    test::ReplayServer endpoint;
    int chunk = 0;
    const QStringList texts{QStringLiteral("Good morning everyone, thanks for joining the weekly planning call."),
                            QStringLiteral("First item: the launch moves to the second week of March."),
                            QStringLiteral("Second item: the design review needs two more reviewers before Friday.")};
    endpoint.setHandler([&](const test::RecordedRequest& r) {
        if (r.path.startsWith("/v1/listen")) {
            const int n = chunk++;
            if (n < texts.size()) return test::ReplayResponse::withStatus(200, deepgramJson(texts[n]));
            return test::ReplayResponse::withStatus(503, "Service Unavailable: upstream timed out", "text/plain");
        }
        return test::ReplayResponse::eventStream(anthropicText(QString::fromUtf8(
            "Guten Morgen allerseits, danke, dass ihr beim wöchentlichen Planungsgespräch dabei seid. Erster Punkt: "
            "Der Start verschiebt sich auf die zweite Märzwoche. Zweiter Punkt: Das Design-Review braucht vor Freitag "
            "zwei weitere Prüfer.")));
    });
    const QByteArray anthropic = qgetenv("ANTHROPIC_BASE_URL");
    qputenv("ANTHROPIC_BASE_URL", endpoint.baseUrl().toString().toUtf8());
    QSettings().setValue(QStringLiteral("transcription_backend"), QStringLiteral("deepgram"));
    ui::CaptureStart::sessionOptions().deepgramBaseUrl = endpoint.baseUrl();
    {
        ui::CaptureChoices choices;
        choices.translateOn = true;
        choices.targetLang = QStringLiteral("German");
        const ui::CaptureStart::Outcome started =
            [&] {
                ui::CaptureStart::Outcome o;
                auto run = [&]() -> QCoro::Task<void> {
                    auto t = ui::CaptureStart::start(store, cardID, *ui::planCapture(choices, true));
                    o = co_await std::move(t);
                };
                finish(run());
                return o;
            }();
        const auto session = store.activeSession();
        QWidget* window = shell.window(QLatin1String(ui::DesktopApp::kLiveRecordingID));
        if (started.kind == ui::CaptureStart::Outcome::Kind::started && session && window) {
            const QByteArray wav = makeWAVData(QList<float>(16000, 0.05f), 16000, 1);
            for (int i = 0; i < 3; ++i) {
                LiveTranscriptionSession::deliverChunk(QPointer<LiveTranscriptionSession>(session.get()), wav);
                waitFor([&] { return session->liveTranscript().count(QLatin1Char('.')) > i; });
            }
            waitFor([&] { return !session->liveTranslation().isEmpty(); });
            for (int i = 0; i < 3; ++i) LiveTranscriptionSession::deliverChunk(QPointer<LiveTranscriptionSession>(session.get()), wav);
            waitFor([&] { return session->chunkError().has_value(); });
            spin(1100);  // the time counts a second
            shoot(window, QStringLiteral("recording-listening"));
            strip->raise();
            shoot(strip.get(), QStringLiteral("record-button-recording"));
            if (auto* view = window->findChild<ui::LiveRecordingWindowView*>()) view->stopSession();
            layOutOnly();
            grab(window, QStringLiteral("recording-stopping"));
            waitFor([&] { return !store.activeSession(); }, 30000);
        } else {
            std::fprintf(stderr, "screenshots: the live recording did not start: %s\n", qUtf8Printable(started.text));
            ok = false;
        }
    }
    qputenv("ANTHROPIC_BASE_URL", anthropic);

    // A batch recording.
    {
        ui::CaptureChoices choices;
        choices.liveMode = false;
        ui::CaptureStart::Outcome o;
        auto run = [&]() -> QCoro::Task<void> {
            auto t = ui::CaptureStart::start(store, cardID, *ui::planCapture(choices, true));
            o = co_await std::move(t);
        };
        finish(run());
        QWidget* window = shell.window(QLatin1String(ui::DesktopApp::kLiveRecordingID));
        if (window && store.activeSession()) {
            shoot(window, QStringLiteral("recording-batch"));
            finish(ui::CaptureStart::stop(store, store.activeSession()));
        }
    }
    QSettings().remove(QStringLiteral("transcription_backend"));
    ui::CaptureStart::sessionOptions() = {};
#endif
    return ok;
}

}  // namespace qn::shots
