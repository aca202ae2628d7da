// The audio row over a real store: playback into a private PulseAudio server,
// transcription with pocketsphinx of a spoken WAV, translation answered by the replay
// server, and the alert for every failure.

#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <cmath>

#include "BlockViewFixture.h"
#include "speech/SpeechTranscriber.h"
#include "support/SoundServer.h"
#include "ui/blocks/AudioBlockRow.h"
#include "ui/blocks/AudioPlayback.h"
#include "app/store/MediaService.h"
#include "app/store/AppStoreOptions.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::ReplayResponse;
using test::SoundServer;
using test::waitUntil;

// Each test opens a card in a store, shows an AudioBlockRow for an audio block, drives it by
// button or menu, and polls with waitUntil because playback, transcription and translation end
// later than the click that starts them. startWithCard or startWithSpeech has to come first, since
// the tests use store_ and cardID_ after it. Playback and the sound server are shared by the whole
// process, so what one test leaves running would be seen by the next.
class AudioBlockRowTest : public test::BlockViewFixture {
protected:
    static void SetUpTestSuite() { SoundServer::shared(); }
    // Playback outlives the rows, and the stop test ends with a five-second tone still sounding.
    // Without stopAll that stream would carry on into the next test and upset its sinkInputs
    // checks.
    void TearDown() override {
        ui::AudioPlayback::shared().stopAll();
        BlockViewFixture::TearDown();
    }

    // A 440 Hz sine at amplitude 0.3, as 16 kHz mono. The length is cut to whole samples: 0.8
    // seconds gives 12800 of them.
    static QByteArray tone(double seconds) {
        QList<float> samples;
        for (int i = 0; i < int(seconds * 16000); ++i) samples << float(0.3 * std::sin(i * 2 * M_PI * 440 / 16000));
        return makeWAVData(samples, 16000, 1);
    }
    AppStore& startWithSpeech() {
        AppStore::Options extra;
        // The locale is fixed to US English so that recognition doesn't depend on the locale of
        // the machine running the test.
        extra.makeTranscriber = [] { return std::make_unique<SpeechTranscriber>(QLocale(QLocale::English, QLocale::UnitedStates)); };
        AppStore& store = startWithCard(extra);
        // Reformatting and translating: the card's model answers from the replay server.
        server_.setHandler([](const test::RecordedRequest& r) {
            // The two kinds of request are told apart only by this phrase in the body. If the
            // formatting prompt is reworded, its request falls through to the translation reply,
            // so the phrase has to be kept in step with the prompt.
            const bool formatter = r.body.contains("Reformat the following document");
            return ReplayResponse::eventStream(test::anthropicReply(formatter ? "**Hello** world" : "Hallo Welt"));
        });
        return store;
    }
    // `words` spoken by espeak-ng in the voice and pace pocketsphinx's US English model
    // knows best, as 16 kHz mono 16-bit with half a second of silence around it.
    Block spokenAudio(const QString& words) {
        // Both file names are fixed, so a second call in the same test writes over the first pair.
        const QString voice = files_.filePath("voice.wav");
        const QString path = files_.filePath("spoken.wav");
        run("espeak-ng", {"-v", "en-us+klatt", "-s", "175", "-w", voice, words});
        // sox reads the file that espeak-ng has just written, so the two commands must run in this
        // order.
        run("sox", {"-q", voice, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", path, "pad", "0.5", "0.5"});
        // The 2.5 is a stated duration, not one measured from the WAV. The tests that use this
        // helper don't look at the duration label.
        return *store_->media().appendAudioBlock(cardID_, read(path), 2.5);
    }
    // Lists the streams of the whole server, not those of one row. An empty string means that
    // nothing is playing at all.
    QString sinkInputs() const { return SoundServer::shared().pactl({"list", "short", "sink-inputs"}).trimmed(); }
    // Searches all descendants of the row by object name, and gives null when no alert is there.
    // Tests rely on that null to show that nothing went wrong.
    static QMessageBox* alert(QWidget* row) { return row->findChild<QMessageBox*>("errorAlert"); }
    // The entry is matched by its exact text. A name that isn't in the menu triggers nothing, and
    // the checks in the calling test have to notice it.
    static void pick(QWidget* row, const QString& language) {
        auto* menu = test::childNamed<QMenu>(row, "translateMenu");
        for (QAction* a : menu->actions()) {
            if (a->text() == language) a->trigger();
        }
    }
};

TEST_F(AudioBlockRowTest, PlaysIntoTheSoundServerKeepsPlayingWithoutItsRowAndReturnsToPlay) {
    ASSERT_TRUE(SoundServer::shared().running());
    startWithCard();
    ui::timings().playbackPollMs = 20;
    // The tone must still be sounding when the second row is shown below, so the length can't be
    // cut down freely.
    const Block block = *store_->media().appendAudioBlock(cardID_, tone(0.8), 0.8);
    auto* row = show<ui::AudioBlockRow>(block);
    EXPECT_EQ(labelText(row, "durationLabel"), "0.8s");
    EXPECT_EQ(symbolOf(row, "playButton"), "play.fill");
    EXPECT_EQ(test::childNamed<QToolButton>(row, "playButton")->toolTip(), "Play audio");

    click(row, "playButton");
    ASSERT_TRUE(waitUntil([&] { return row->isPlaying(); }));
    EXPECT_EQ(symbolOf(row, "playButton"), "stop.fill");
    EXPECT_EQ(test::childNamed<QToolButton>(row, "playButton")->toolTip(), "Stop playback");
    // isPlaying tells only what the row believes; the stream list shows that sound really arrived
    // at the server.
    ASSERT_TRUE(waitUntil([&] { return !sinkInputs().isEmpty(); })) << "a stream reaches the sound server";

    // Another card opens: the row goes, the sound goes on, a new row shows it playing.
    widgets_.clear();
    EXPECT_TRUE(ui::AudioPlayback::shared().isPlaying(block.id));
    auto* again = show<ui::AudioBlockRow>(block);
    // This row was never clicked, so its stop symbol can only come from the shared playback state
    // for the block's id.
    EXPECT_EQ(symbolOf(again, "playButton"), "stop.fill");

    ASSERT_TRUE(waitUntil([&] { return !again->isPlaying(); }, 15000)) << "the end of the sound is noticed";
    EXPECT_EQ(symbolOf(again, "playButton"), "play.fill");
    EXPECT_TRUE(waitUntil([&] { return sinkInputs().isEmpty(); })) << sinkInputs().toStdString();
    EXPECT_EQ(alert(again), nullptr);
}

TEST_F(AudioBlockRowTest, StopEndsPlaybackAtOnceAndPlayStartsAnew) {
    startWithCard();
    ui::timings().playbackPollMs = 20;
    // Five seconds is long enough that a stop seen below comes from the click and not from the
    // tone running out.
    const Block block = *store_->media().appendAudioBlock(cardID_, tone(5), 5);
    auto* row = show<ui::AudioBlockRow>(block);
    click(row, "playButton");
    ASSERT_TRUE(waitUntil([&] { return row->isPlaying(); }));
    ASSERT_TRUE(waitUntil([&] { return !sinkInputs().isEmpty(); }));
    click(row, "playButton");
    // Checked without waiting: the row must change within the click itself, while the server may
    // take a moment to drop the stream.
    EXPECT_FALSE(row->isPlaying());
    EXPECT_EQ(symbolOf(row, "playButton"), "play.fill");
    EXPECT_TRUE(waitUntil([&] { return sinkInputs().isEmpty(); }));
    // Play again right away: the earlier watch must not reset the new playback.
    click(row, "playButton");
    ASSERT_TRUE(waitUntil([&] { return row->isPlaying(); }));
    // 100 ms spans five polls of 20 ms, time enough for a watch left over from the first playback
    // to do its damage.
    test::AppStoreFixture::settle(100);
    EXPECT_TRUE(row->isPlaying());
}

TEST_F(AudioBlockRowTest, NothingToPlayIsQuietAndAMissingFileIsAnAlert) {
    startWithCard();
    // No artifact: nothing happens.
    Block bare{"noart", BlockType::Audio, BlockData::empty(), std::nullopt, BlockMetadata{{"duration_s", " 2"}}};
    auto* quiet = show<ui::AudioBlockRow>(bare);
    // The stored duration is " 2", and the leading space keeps it from being read as a number, so
    // the plain label appears.
    EXPECT_EQ(labelText(quiet, "durationLabel"), "Audio");
    click(quiet, "playButton");
    // That nothing happens can't be waited for, so the test pauses for a fixed time and then
    // looks.
    test::AppStoreFixture::settle(100);
    EXPECT_FALSE(quiet->isPlaying());
    EXPECT_EQ(alert(quiet), nullptr);
    // An artifact id without a row: nothing either.
    Block ghost = bare;
    ghost.id = "ghost";
    ghost.artifactID = "no-such-artifact";
    auto* ghostRow = show<ui::AudioBlockRow>(ghost);
    click(ghostRow, "playButton");
    test::AppStoreFixture::settle(100);
    EXPECT_EQ(alert(ghostRow), nullptr);

    // The blob file is gone: "Playback failed: …" in the alert, the row stays stopped.
    const Block block = *store_->media().appendAudioBlock(cardID_, tone(0.2), 0.2);
    // Only the file is removed. The artifact's database row stays, so the lookup succeeds, unlike
    // the ghost case above, and the failure comes from the blob itself.
    QFile::remove(test::storeDb(*store_)->fetchArtifact(*block.artifactID)->blobPath);
    auto* row = show<ui::AudioBlockRow>(block);
    click(row, "playButton");
    ASSERT_TRUE(waitUntil([&] { return alert(row) != nullptr; }));
    EXPECT_EQ(alert(row)->text(), "Couldn’t Complete");
    EXPECT_TRUE(alert(row)->informativeText().startsWith("Playback failed: ")) << alert(row)->informativeText().toStdString();
    EXPECT_FALSE(row->isPlaying());
    EXPECT_EQ(symbolOf(row, "playButton"), "play.fill");
    // Closing the alert must also clear the row's stored error.
    alert(row)->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(row->errorMessage().has_value());
}

TEST_F(AudioBlockRowTest, TranscribeRunsPocketsphinxAndPutsTheTranscriptAfterTheAudio) {
    startWithSpeech();
    const Block audio = spokenAudio("hello world this is a test");
    // A block behind the audio makes the position count: a transcript appended at the end of the
    // card would come out as the fifth block, not the fourth.
    put(textBlock(BlockType::Text, "after", "after the audio"));
    auto* row = show<ui::AudioBlockRow>(audio);
    click(row, "transcribeButton");
    // The busy state has to be set within the click, before any recognition has finished.
    EXPECT_TRUE(row->isTranscribing());
    EXPECT_TRUE(visible(row, "busy"));
    EXPECT_EQ(labelText(row, "busyLabel"), "Transcribing…");
    EXPECT_FALSE(visible(row, "transcribeButton"));
    ASSERT_TRUE(waitUntil([&] { return !row->isTranscribing(); }, 60000));
    EXPECT_TRUE(visible(row, "transcribeButton"));
    EXPECT_EQ(alert(row), nullptr) << (alert(row) ? alert(row)->informativeText().toStdString() : "");
    ASSERT_EQ(storedTypes(), (QStringList{"text", "text", "audio", "transcript", "text"}));
    const Block transcript = stored().at(3);
    // The recogniser's reading of the opening words of this synthetic voice changes with
    // its state ("hello world" or "but oh well"); the end of the sentence is stable.
    EXPECT_TRUE(transcript.data.textValue().contains("is a test")) << transcript.data.textValue().toStdString();
    EXPECT_EQ(transcript.metadata->value("source_block_id"), audio.id);
    EXPECT_EQ(settledFormatStatus(transcript.id), "done");
}

TEST_F(AudioBlockRowTest, TranslateTranscribesFirstThenTranslatesAndRemembersTheLanguage) {
    startWithSpeech();
    const Block audio = spokenAudio("hello world this is a test");
    auto* row = show<ui::AudioBlockRow>(audio);
    pick(row, "German");
    EXPECT_TRUE(row->isTranslating());
    EXPECT_EQ(labelText(row, "busyLabel"), "Translating…");
    // The choice is saved when it is picked, while the translation is still running.
    EXPECT_EQ(QSettings().value("translate_target_language").toString(), "German");
    ASSERT_TRUE(waitUntil([&] { return !row->isTranslating(); }, 60000));
    EXPECT_EQ(alert(row), nullptr) << (alert(row) ? alert(row)->informativeText().toStdString() : "");
    const QStringList types = storedTypes();
    // The translation stands before the transcript although it is made later. This fits both being
    // placed directly after the audio: the transcript goes in first, then the translation pushes
    // it from index 3 to 4.
    EXPECT_EQ(types, (QStringList{"text", "text", "audio", "translation", "transcript"}));
    const Block translation = stored().at(3);
    EXPECT_EQ(translation.data.textValue(), "Hallo Welt");
    EXPECT_EQ(translation.metadata->value("language"), "German");
    // The transcript's formatting, which runs on in the background, lands before the end.
    ASSERT_TRUE(waitUntil([&] { return stored().at(4).metadata->value("format_status") == "done"; }, 60000));
}

TEST_F(AudioBlockRowTest, TranslateWithoutAModelKeyShowsTheStoresMessage) {
    // The keys are emptied before startWithCard, so the store starts without them.
    creds_ = Creds::empty();
    startWithCard();
    const Block audio = *store_->media().appendAudioBlock(cardID_, tone(0.2), 0.2);
    auto* row = show<ui::AudioBlockRow>(audio);
    pick(row, "French");
    // There is no check that translating began, because the failure may already be back by now.
    // The alert below proves that the attempt was made.
    ASSERT_TRUE(waitUntil([&] { return !row->isTranslating(); }));
    ASSERT_NE(alert(row), nullptr);
    EXPECT_EQ(alert(row)->informativeText(), "The card's model isn't configured — add its API key in Settings.");
    EXPECT_EQ(QSettings().value("translate_target_language").toString(), "French") << "kept when it fails";
    EXPECT_EQ(storedTypes(), (QStringList{"text", "text", "audio"}));
}

}  // namespace
}  // namespace qn
