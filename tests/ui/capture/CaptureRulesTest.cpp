// The recording controls' rules, without widgets.

#include <gtest/gtest.h>

#include "ui/capture/CaptureRules.h"

namespace qn::ui {
namespace {

// Minutes are never carried into hours, so the minute field grows as long as it must: 3725 seconds
// are 62 times 60 plus 5 and read "62:05", and 6000 seconds read "100:00". Both fields are padded
// to two digits, and a negative count reads "00:00" instead of showing a sign.
TEST(CaptureRules, ElapsedTimeNeverFoldsMinutesIntoHours) {
    const std::vector<std::pair<int, const char*>> cases{
        {0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {61, "01:01"}, {3599, "59:59"},
        {3600, "60:00"}, {3725, "62:05"}, {6000, "100:00"}, {-5, "00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(elapsedText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(CaptureRules, TheChoicesMakeTheSession) {
    const AppAudioSource player{"pacat", "Player", true};
    // One row of choices and the plan they must give. `backend` is planCapture's second argument,
    // whether a model for translation is there. `warming` says whether the plan carries a warming
    // line, which in this table is so for exactly the live rows.
    struct Case {
        const char* label;
        CaptureChoices choices;
        bool backend;
        RecordingMode mode;
        WhisperModel model;
        bool translate;
        bool warming;
    };
    // Starts from default choices and lets the row's lambda change them, so a row names just the
    // fields in which it differs from a fresh panel.
    auto with = [](auto change) {
        CaptureChoices c;
        change(c);
        return c;
    };
    const TranscriptionEngine small = TranscriptionEngine::whisper(WhisperModel::small);
    const std::vector<Case> cases{
        {"defaults: live on the small model", CaptureChoices{}, true, RecordingMode::live(), WhisperModel::small, false, true},
        {"live ignores the batch engine", with([](CaptureChoices& c) { c.engine = TranscriptionEngine::deepgram(); }), true,
         RecordingMode::live(), WhisperModel::small, false, true},
        {"transcription off records only, live or not", with([](CaptureChoices& c) {
             // Transcription off wins over the two other switches: liveMode keeps its default and
             // translateOn is set, with a backend there, yet the plan is a batch without an engine
             // and without translation.
             c.transcribeOn = false;
             c.translateOn = true;
         }),
         true, RecordingMode::batch(std::nullopt), WhisperModel::base, false, false},
        {"batch on device", with([](CaptureChoices& c) { c.liveMode = false; }), true, RecordingMode::batch(small),
         WhisperModel::small, false, false},
        {"batch on Deepgram uses base", with([](CaptureChoices& c) {
             // The cloud engine needs no on-device model, but the config's model field still has a
             // value. It is base here, while the on-device batch row above gets small from its
             // engine.
             c.liveMode = false;
             c.engine = TranscriptionEngine::deepgram();
         }),
         true, RecordingMode::batch(TranscriptionEngine::deepgram()), WhisperModel::base, false, false},
        {"translation with a model", with([](CaptureChoices& c) { c.translateOn = true; }), true, RecordingMode::live(),
         WhisperModel::small, true, true},
        {"translation without a model is dropped", with([](CaptureChoices& c) { c.translateOn = true; }), false,
         RecordingMode::live(), WhisperModel::small, false, true},
    };
    for (const Case& c : cases) {
        const std::optional<CapturePlan> plan = planCapture(c.choices, c.backend);
        // The plan is an optional and is dereferenced below, so an empty one has to end the test
        // here. The label tells which row it was, as the rows after it do not run then.
        ASSERT_TRUE(plan) << c.label;
        EXPECT_EQ(plan->mode, c.mode) << c.label;
        EXPECT_EQ(plan->config.model, c.model) << c.label;
        EXPECT_EQ(plan->config.translateEnabled, c.translate) << c.label;
        // The batch size of 3 and the microphone source hold for each row whatever it changes, so
        // they are checked here and have no column in the table.
        EXPECT_EQ(plan->config.translationBatchSize, 3) << c.label;
        EXPECT_EQ(plan->config.source, LiveAudioSource::microphone()) << c.label;
        EXPECT_EQ(plan->warmingLine.has_value(), c.warming) << c.label;
    }
    // The table checks only that a warming line is there. This pins its words for the default
    // choices, which run live on the small model.
    EXPECT_EQ(planCapture(CaptureChoices{}, true)->warmingLine, QString::fromUtf8("Loading Small — multilingual (bundled)…"));
    // The panel names what a live start loads: the Whisper model only when one is there.
    EXPECT_EQ(liveWarmingLine(OnDeviceEngine::whisper, false),
              QString::fromUtf8("Loading Small — multilingual (bundled)…"));
    EXPECT_EQ(liveWarmingLine(OnDeviceEngine::systemSpeech, false),
              QString::fromUtf8("Starting the system speech recogniser…"));
    // The second argument outranks the engine: with live chunks going to Deepgram the line names
    // Deepgram, although a Whisper engine is passed too.
    EXPECT_EQ(liveWarmingLine(OnDeviceEngine::whisper, true),
              QString::fromUtf8("Starting live transcription with Deepgram…"));
    EXPECT_EQ(liveWarmingLine(std::nullopt, false), QString::fromUtf8("Starting transcription…"));

    // The same choices are completed step by step. With the microphone off and no application
    // selected there is no plan; selecting the player is enough to get one.
    CaptureChoices apps;
    apps.useMic = false;
    EXPECT_FALSE(planCapture(apps, true)) << "another application chosen but none selected: nothing starts";
    apps.selectedApp = player;
    apps.targetLang = "German";
    const std::optional<CapturePlan> plan = planCapture(apps, true);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->config.source, LiveAudioSource::appAudio(player));
    // Translation is off by default and was not switched on here, yet the chosen language still
    // reaches the config. The language is carried independently of the switch.
    EXPECT_EQ(plan->config.targetLanguage, "German");
}

TEST(CaptureRules, StartNeedsAListedAndChosenApplication) {
    const AppAudioSource all = AppAudioSource::allApps();
    // One set of choices is changed along the test, so the order of the checks matters: first the
    // microphone, then application audio without a selection, which a filled list alone does not
    // make startable, and last a selection with and without a list.
    CaptureChoices c;
    EXPECT_TRUE(startEnabled(c, {})) << "the microphone needs no list";
    c.useMic = false;
    EXPECT_FALSE(startEnabled(c, {}));
    EXPECT_FALSE(startEnabled(c, {all}));
    c.selectedApp = all;
    EXPECT_TRUE(startEnabled(c, {all}));
    EXPECT_FALSE(startEnabled(c, {})) << "a selection left from an earlier list needs a list";
}

TEST(CaptureRules, ALoadedListKeepsTheChoiceOrTakesItsFirstEntry) {
    const AppAudioSource all = AppAudioSource::allApps();
    const AppAudioSource gone{"mpv", "mpv", true};
    AppListUpdate u = applyAppList(std::nullopt, {all});
    EXPECT_EQ(u.selected, all);
    u = applyAppList(gone, {all});
    EXPECT_EQ(u.selected, gone) << "a choice stays although its program has quit";
    // The kept choice is not added to the list: the update offers only what was loaded, so
    // `selected` may name an application that `apps` does not hold.
    EXPECT_EQ(u.apps, QList<AppAudioSource>{all});
    // With no earlier choice and nothing to take, the selection stays empty.
    u = applyAppList(std::nullopt, {});
    EXPECT_EQ(u.selected, std::nullopt);
}

TEST(CaptureRules, TheWindowClosesOnlyWhenASessionGoesAway) {
    struct Case {
        const char* label;
        std::vector<bool> presence;
        // The answer expected for each value in `presence`. The loop below runs over the length of
        // `presence` and indexes both, so the two lists of a row must be equally long.
        std::vector<bool> closes;
    };
    const std::vector<Case> cases{
        {"opened empty stays open", {false, false}, {false, false}},
        {"opened empty, a session comes and goes", {false, true, false}, {false, false, true}},
        {"opened on a session that ends", {true, false}, {false, true}},
        {"a replaced session is no end", {true, true, false}, {false, false, true}},
    };
    for (const Case& c : cases) {
        // The watch remembers what it saw before, so each row needs a new one. Only a step from
        // true to false closes: {true, true, false} gives false, false, true, and a first false
        // closes nothing as no session came before it.
        SessionPresenceWatch watch;
        for (size_t i = 0; i < c.presence.size(); ++i) EXPECT_EQ(watch.update(c.presence[i]), c.closes[i]) << c.label << " step " << i;
    }
}

TEST(CaptureRules, TranscriptLayoutFollowsModeAndStartUp) {
    EXPECT_EQ(transcriptLayout(RecordingMode::live(), std::nullopt), TranscriptLayout::transcript);
    for (StartupPhase p : {StartupPhase::importing, StartupPhase::loadingModel, StartupPhase::warming, StartupPhase::ready}) {
        // For a live session any phase, even ready, keeps the start-up layout; the transcript
        // shows only once there is no phase at all. A batch has its own layout and ignores the
        // phase.
        EXPECT_EQ(transcriptLayout(RecordingMode::live(), p), TranscriptLayout::startup);
        EXPECT_EQ(transcriptLayout(RecordingMode::batch(std::nullopt), p), TranscriptLayout::batch);
        EXPECT_EQ(showsFirstLoadHint(p), p != StartupPhase::ready);
    }
    EXPECT_FALSE(showsFirstLoadHint(std::nullopt));
    EXPECT_EQ(sourceName(LiveAudioSource::microphone()), "Microphone");
    EXPECT_EQ(sourceName(LiveAudioSource::appAudio({"pacat", "Player", true})), "Player");
}

TEST(CaptureRules, PermissionTextsSpeakOfTheSoundServer) {
    // Angle brackets and ampersands of the text become entities while the tags made from the **
    // pairs stay tags. Escaping after the tags were put in would turn them into visible text.
    EXPECT_EQ(boldMarkupToHtml(QString::fromUtf8("**Microphone** — <any> & audio")),
              QString::fromUtf8("<b>Microphone</b> — &lt;any&gt; &amp; audio"));
    EXPECT_EQ(boldMarkupToHtml("a **b"), "a **b") << "a lone marker stays text";
    const QString app = permissionRowText(RequiredPermission::screenRecording);
    EXPECT_TRUE(app.contains("sound server"));
    EXPECT_FALSE(app.contains("macOS"));
    const QList<RequiredPermission> both{RequiredPermission::microphone, RequiredPermission::screenRecording};
    // The restart advice depends on the list of missing permissions, the sentence on the sound
    // settings on the flag. Going through both values of the flag shows that neither changes the
    // other.
    for (bool settings : {true, false}) {
        EXPECT_TRUE(permissionNote(both, settings).contains("Restart Orvex Razi"));
        EXPECT_FALSE(permissionNote({RequiredPermission::microphone}, settings).contains("Restart"));
        EXPECT_EQ(permissionNote(both, settings).contains("opens the sound settings"), settings);
    }
    // No microphone is a missing device, never a refused permission.
    const QList<RequiredPermission> mic{RequiredPermission::microphone};
    EXPECT_EQ(permissionTitle(mic), "No microphone found");
    // With both missing, the title speaks of the microphone, but the button keeps its general
    // text: "Check Again" is for a list that holds the microphone alone.
    EXPECT_EQ(permissionTitle(both), "No microphone found");
    EXPECT_EQ(permissionTitle({RequiredPermission::screenRecording}), "Permission needed");
    EXPECT_EQ(setUpButtonText(mic), "Check Again");
    EXPECT_EQ(setUpButtonText(both), "Set Up Permissions");
    EXPECT_EQ(permissionRowText(RequiredPermission::microphone),
              QString::fromUtf8("**Microphone** — none was found; one is needed to record any audio."));
    for (bool settings : {true, false}) {
        EXPECT_TRUE(permissionNote(mic, settings).startsWith("Check Again looks for a microphone again"));
    }
    EXPECT_TRUE(permissionNote(mic, false).contains("sound server"));
    EXPECT_EQ(translationLanguages().size(), 17);
    EXPECT_EQ(translationLanguages().first(), "English");
    EXPECT_EQ(translationLanguages().last(), "Turkish");
}

}  // namespace
}  // namespace qn::ui
