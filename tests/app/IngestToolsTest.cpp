// The YouTube and image tools against a replay server (the Data API, image hosts) and
// a stand-in yt-dlp written by the test.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include "ToolServerFixture.h"
#include "ingest/YtDlpStub.h"
#include "speech/OnDeviceEngine.h"
#include "store/ArtifactRecord.h"
#include "support/NotebookLock.h"
#include "support/PatternedBytes.h"
#include "support/ReplayServer.h"
#include "support/Restore.h"
#include "support/TestResolver.h"

namespace qn {
namespace {

using test::patterned;
using test::RecordedRequest;
using test::ReplayResponse;
using test::ReplayServer;

// Runs the YouTube and image tools from the call to the stored card, with the network and yt-dlp
// under the test's control. The fixture points searches and downloads at replay_, lets yt-dlp be
// found only in stubDir_ and by default replaces speech recognition with a function that records
// its paths. A test queues replies or writes a script with stub(), calls a tool through ok(),
// error() or call(), then reads cards, blocks, artifacts and blob files back. A successful change
// raises mutations_ by one, and a refusal has to leave it alone. A new guard or key takes
// rebuildWith() before the next call.
const QByteArray kSearchBody = R"json({"items":[
 {"id":{"videoId":"v1"},"snippet":{"title":"Rust in 100 s","channelTitle":"Fireship","description":"fast"}},
 {"id":{"channelId":"c"},"snippet":{"title":"skip"}},
 {"id":{"videoId":"v2"},"snippet":{"title":"Go / generics"}}]})json";

class IngestToolsTest : public test::ToolServerTest {
protected:
    // The base SetUp comes first because dir_ and dataDir_ belong to it. QN_DATA_DIR is set before
    // the server is built, and the blob checks below expect files under that directory.
    void SetUp() override {
        ToolServerTest::SetUp();
        qputenv("QN_DATA_DIR", dataDir_.toUtf8());
        stubDir_ = dir_.filePath("bin");
        QDir().mkpath(stubDir_);
        tempDir_ = dir_.filePath("tmp");
        QDir().mkpath(tempDir_);
        rebuildWith();
    }
    void TearDown() override {
        qunsetenv("QN_DATA_DIR");
        ToolServerTest::TearDown();
    }

    // Builds the server anew with the given settings. youtubeKey is the key the credentials loader
    // returns, loopback lets the image guard pass the replay server's own port, and onDeviceEngine
    // leaves the transcription seam unset so that audio goes to the real engine.
    void rebuildWith(std::optional<QString> youtubeKey = QStringLiteral("yt-key"), bool loopback = true,
                     bool onDeviceEngine = false) {
        AppMCPServerSeams seams;
        // The key is captured by value because the function is kept in the seams and runs after
        // rebuildWith() has returned.
        seams.loadCreds = [youtubeKey] {
            // The keychain may take its whole time-out: never on the thread that runs the tools.
            EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
            Creds c;
            c.youtubeAPIKey = youtubeKey;
            return c;
        };
        seams.youtubeSearchBaseURL = replay_.baseUrl();
        YouTubeIngestor::Options yt;
        // The stub's path is the only place searched, so until stub() writes the file yt-dlp
        // counts as not installed, whatever the machine has.
        yt.searchPaths = {QDir(stubDir_).filePath("yt-dlp")};
        yt.tempDir = tempDir_;
        yt.fetchTimeLimitMs = 20'000;
        yt.downloadTimeLimitMs = 20'000;
        // Stricter than the image guard: links for yt-dlp may not lead to the loopback interface
        // even where the image tool may use the replay server's port.
        yt.guard = test::strictTestGuard();
        seams.youtube = yt;
        seams.fetchGuard = loopback ? test::testGuard(replay_.port()) : test::strictTestGuard();
        // Captures this, so transcriptionFails_ can be switched after the build. The file is
        // looked for while the tool runs, which lets a test prove that the audio existed at this
        // point and was removed later.
        if (!onDeviceEngine) seams.transcribeAudio = [this](QString path) -> QCoro::Task<QString> {
            transcribed_ << path;
            if (!QFile::exists(path)) throw Error("audio file missing");
            if (transcriptionFails_) throw Error("Whisper transcription failed: model missing");
            co_return QStringLiteral("spoken words");
        };
        rebuild(std::move(seams));
    }
    // Writes the script to where rebuildWith() looks for yt-dlp. The returned object serves to
    // read the recorded runs; the script stays in place when a test drops it.
    test::YtDlpStub stub(const test::YtDlpScript& s) { return test::YtDlpStub(stubDir_, s); }
    QString url(const QString& path) const { return replay_.baseUrl().toString() + path; }
    QString error(const QString& tool, const QByteArray& argsJSON) {
        const MCPToolResult r = call(tool, argsJSON);
        EXPECT_TRUE(r.isError) << r.content.toStdString();
        return r.content;
    }

    ReplayServer replay_;
    QString stubDir_;
    QString tempDir_;
    QStringList transcribed_;
    bool transcriptionFails_ = false;
};

TEST_F(IngestToolsTest, SearchFilesTheResultsAsANewCard) {
    replay_.enqueue(ReplayResponse::withStatus(200, kSearchBody));
    const QString text = ok("youtube.search", R"({"query":"rust & go","max_results":"5"})");
    const QJsonArray results = array(text);
    // The item with a channelId and no videoId is left out, so three items give two results.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].toObject(), (QJsonObject{{"video_id", "v1"}, {"title", "Rust in 100 s"}, {"channel", "Fireship"},
                                                  {"url", "https://www.youtube.com/watch?v=v1"},
                                                  {"description_snippet", "fast"}}));
    EXPECT_TRUE(text.contains("\\/")) << "slashes are written as \\/";
    // path holds only path and query, so a made-up host is put before it to let QUrl split them.
    const QUrlQuery sent(QUrl("http://x" + QString::fromLatin1(replay_.requests().last().path)));
    EXPECT_EQ(sent.queryItemValue("maxResults"), "10") << "a text max_results counts as absent";
    EXPECT_EQ(sent.queryItemValue("key"), "yt-key");

    const QList<CardRecord> cards = db_->fetchRecentCards(10);
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].title, "YouTube: rust & go");
    EXPECT_EQ(cards[0].folderID, "root");
    // One line per result, title and channel with a dash between; the second result has no
    // channel, so its line ends after the dash.
    EXPECT_EQ(cards[0].bodyText, "Rust in 100 s — Fireship\nGo / generics — ");
    const QList<Block> body = blocks(cards[0].bodyJSON);
    ASSERT_EQ(body.size(), 1);
    EXPECT_EQ(body[0].type, BlockType::YoutubeSearch);
    EXPECT_EQ(body[0].data.textValue(), text);
    EXPECT_EQ(body[0].metadata, (BlockMetadata{{"query", "rust & go"}, {"result_count", "2"}}));
    EXPECT_EQ(mutations_.load(), 1);

    putFolder("f1", "Videos");
    replay_.enqueue(ReplayResponse::withStatus(200, R"({"items":[]})"));
    // An empty result list is still filed as a card, and a max_results of 40 is cut to the limit
    // of 25.
    EXPECT_EQ(ok("youtube.search", R"({"query":"nothing","max_results":40,"folder_id":"f1","card_title":""})"), "[]");
    EXPECT_EQ(QUrlQuery(QUrl("http://x" + QString::fromLatin1(replay_.requests().last().path))).queryItemValue("maxResults"),
              "25");
    const CardRecord empty = db_->fetchRecentCards(1).at(0);
    EXPECT_EQ(empty.title, "");
    EXPECT_EQ(empty.folderID, "f1");
    EXPECT_EQ(empty.bodyText, "");
    EXPECT_EQ(blocks(empty.bodyJSON).at(0).metadata->value("result_count"), "0");

    replay_.enqueue(ReplayResponse::withStatus(403, "{}"));
    EXPECT_EQ(error("youtube.search", R"({"query":"q"})"), "YouTube API quota exceeded (10,000 units/day free limit).");
    EXPECT_EQ(error("youtube.search", R"({"query":""})"), "missing argument: query");
    // A folder no list shows takes no card, and costs no search.
    const qsizetype asked = replay_.requests().size();
    EXPECT_EQ(error("youtube.search", R"({"query":"q","folder_id":"nowhere"})"), "folder not found: nowhere");
    EXPECT_EQ(replay_.requests().size(), asked);
    rebuildWith(QStringLiteral(""));
    EXPECT_EQ(error("youtube.search", R"({"query":"q"})"), "No YouTube API key. Add it in Settings → API Keys.");
    EXPECT_EQ(db_->fetchRecentCards(10).size(), 2);
}

TEST_F(IngestToolsTest, CaptionTranscriptIsAppendedAfterTheWaitWithoutLosingBlocks) {
    putCard("card1", {textBlock("b0", "before")});
    // One cue of 25000 characters, written while the test adds a block to the card.
    const QString words = QString(25000, u'a');
    // print answers the metadata query as tab-separated id, title, channel and duration; subs
    // writes the caption file next to the output name yt-dlp was given.
    test::YtDlpScript s;
    s.print = QStringLiteral("printf 'vid\\tTalk\\tChan\\t62\\n'");
    s.subs = QStringLiteral("sleep 0.5; printf 'WEBVTT\\n\\n00:00:01.000 --> 00:00:02.000\\n%1\\n' > \"$out.en.vtt\"").arg(words);
    const auto yt = stub(s);
    // The edit fires at 200 ms, while the stub sleeps for 500 ms, so the card changes between the
    // tool's start and its write. A tool that saved the block list it read at the start would drop
    // this block.
    QTimer::singleShot(200, [this] { db_->editCard("card1", [](QList<Block>& l) { l << textBlock("meanwhile", "x"); }); });

    const QJsonObject result =
        object(ok("youtube.get_transcript", args({{"url", "https://youtu.be/vid"}, {"card_id", "card1"}})));
    const QList<Block> body = blocksOf("card1");
    ASSERT_EQ(body.size(), 6);
    EXPECT_EQ(body[0].id, "b0");
    EXPECT_EQ(body[1].id, "meanwhile") << "the block saved during the wait was lost";
    const Block& transcript = body[2];
    EXPECT_EQ(transcript.type, BlockType::Transcript);
    EXPECT_EQ(transcript.data, BlockData::text(""));
    EXPECT_EQ(transcript.metadata, (BlockMetadata{{"video_id", "vid"},
                                                  {"title", "Talk"},
                                                  {"channel", "Chan"},
                                                  {"url", "https://www.youtube.com/watch?v=vid"},
                                                  {"source", "youtube"},
                                                  {"has_timestamps", "true"}}));
    // The 25000 characters are split into pieces of at most 10000: 10000, 10000 and 5000.
    EXPECT_EQ(body[3].data.textValue().size(), 10000);
    EXPECT_EQ(body[4].data.textValue().size(), 10000);
    EXPECT_EQ(body[5].data.textValue().size(), 5000);
    EXPECT_EQ(result, (QJsonObject{{"card_id", "card1"},
                                   {"block_id", transcript.id},
                                   {"title", "Talk"},
                                   {"channel", "Chan"},
                                   {"video_id", "vid"},
                                   {"url", "https://www.youtube.com/watch?v=vid"},
                                   {"segment_count", 1},
                                   {"text_blocks", 3},
                                   {"has_timestamps", true}}));

    // The transcript block points to an artifact, whose textCache has the words unsplit and whose
    // blob file has the captions as WebVTT.
    const auto artifact = db_->fetchArtifact(*transcript.artifactID);
    ASSERT_TRUE(artifact);
    EXPECT_EQ(artifact->kind, "text/vtt");
    EXPECT_EQ(artifact->filename, "vid.vtt");
    EXPECT_EQ(artifact->textCache, words);
    EXPECT_EQ(object(*artifact->metadataJSON),
              (QJsonObject{{"video_id", "vid"}, {"title", "Talk"}, {"channel", "Chan"},
                           {"url", "https://www.youtube.com/watch?v=vid"}, {"source", "youtube"}}));
    QFile blob(artifact->blobPath);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_TRUE(blob.readAll().startsWith("WEBVTT\n"));
    EXPECT_TRUE(artifact->blobPath.startsWith(dataDir_ + "/blobs/"));
    EXPECT_EQ(yt.runs().last().last(), "https://youtu.be/vid");
}

// A transcript whose card another program deletes for good while the write waits for
// that program's lock: "card not found", and neither the transcript's artifact nor its
// file is left.
TEST_F(IngestToolsTest, ATranscriptWhoseCardIsDeletedDuringTheWaitLeavesNothing) {
    // The hook set below goes into options shared by the whole process, so it must not outlive
    // this test.
    const test::Restore pool(sql::ConnectionPool::defaultOptions());
    test::NotebookLock lock(dbPath_);
    // The hook keeps a share of this still empty function, so the action can be filled in later,
    // once the card is stored and the lock held.
    auto onBusy = std::make_shared<std::function<void()>>();
    sql::ConnectionPool::defaultOptions().onFirstBusy = [onBusy] {
        // exchange() empties the function before running it, so it acts once and a second busy
        // signal does nothing.
        if (auto act = std::exchange(*onBusy, {})) act();
    };
    // The database is opened again after the hook is set, and the server is then rebuilt to go
    // with the new db_.
    db_ = std::make_shared<AppDatabase>(dbPath_);
    rebuildWith();
    putCard("card1", {textBlock("b0", "before")});
    test::YtDlpScript s;
    s.print = QStringLiteral("printf 'vid\\tTalk\\tChan\\t62\\n'");
    s.subs = QStringLiteral("printf 'WEBVTT\\n\\n00:00:01.000 --> 00:00:02.000\\nwords\\n' > \"$out.en.vtt\"");
    const auto yt = stub(s);

    // The lock is taken only now, since storing the card needs to write as well. The tool's write
    // then meets it, the hook deletes the card and commits, and the write goes on without a card
    // to hold the transcript.
    ASSERT_TRUE(lock.acquire());
    *onBusy = [&lock] { EXPECT_TRUE(lock.commit("DELETE FROM cards WHERE id = 'card1';")); };
    EXPECT_EQ(call("youtube.get_transcript", args({{"url", "https://youtu.be/vid"}, {"card_id", "card1"}})),
              (MCPToolResult{"card not found: card1", true}));
    // Still filled means that the hook never ran; the lock is then let go here so that the reads
    // below do not depend on it.
    if (*onBusy) {
        ADD_FAILURE() << "the write never met the lock";
        EXPECT_TRUE(lock.release());
    }
    EXPECT_FALSE(db_->fetchCard("card1").has_value());
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM artifacts"), 0);
    EXPECT_TRUE(QDir(dataDir_ + "/blobs").entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST_F(IngestToolsTest, AudioOnlyVideosAreTranscribedAndTheAudioRemoved) {
    putCard("card1");
    test::YtDlpScript s;
    // out ends in yt-dlp's .%(ext)s placeholder; the shell expansion strips that suffix, so
    // x.%(ext)s becomes x.wav.
    s.audio = QStringLiteral("printf 'RIFF' > \"${out%.%(ext)s}.wav\"");
    stub(s);
    const QJsonObject result =
        object(ok("youtube.get_transcript", args({{"url", "https://www.youtube.com/watch?v=abc123def45"}, {"card_id", "card1"}})));
    // Transcribed speech has no cues, so there are no segments and no timestamps, but the text is
    // still stored as one block.
    EXPECT_EQ(result["segment_count"].toInt(), 0);
    EXPECT_EQ(result["has_timestamps"].toBool(), false);
    EXPECT_EQ(result["text_blocks"].toInt(), 1);
    ASSERT_EQ(transcribed_.size(), 1);
    EXPECT_FALSE(QFile::exists(transcribed_[0])) << "the audio file was left behind";
    const QList<Block> body = blocksOf("card1");
    ASSERT_EQ(body.size(), 2);
    EXPECT_EQ(body[0].metadata->value("has_timestamps"), "false");
    EXPECT_EQ(body[1].data.textValue(), "spoken words");
    QFile blob(db_->fetchArtifact(*body[0].artifactID)->blobPath);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll(), "spoken words");
    EXPECT_TRUE(QDir(tempDir_).isEmpty());

    // The same path with a failing engine: the audio must be removed here too, and the card keeps
    // its two blocks.
    transcriptionFails_ = true;
    const int before = mutations_.load();
    EXPECT_EQ(error("youtube.get_transcript", args({{"url", "https://youtu.be/x"}, {"card_id", "card1"}})),
              "Whisper transcription failed: model missing");
    EXPECT_FALSE(QFile::exists(transcribed_.last()));
    EXPECT_EQ(blocksOf("card1").size(), 2);
    EXPECT_EQ(mutations_.load(), before);
}

// Without the seam the audio goes to the on-device engine; no model is installed for the
// tests, so the user sees the engine's missing-model text and the download is removed.
TEST_F(IngestToolsTest, AudioOnlyVideosReachTheOnDeviceEngine) {
    rebuildWith(QStringLiteral("yt-key"), true, true);
    putCard("card1");
    test::YtDlpScript s;
    s.audio = QStringLiteral("printf 'RIFF' > \"${out%.%(ext)s}.wav\"");
    stub(s);
    EXPECT_EQ(error("youtube.get_transcript", args({{"url", "https://youtu.be/abc123def45"}, {"card_id", "card1"}})),
              "Whisper transcription failed: " + whisperModelMissingText());
    EXPECT_TRUE(QDir(tempDir_).isEmpty()) << "the downloaded audio was left behind";
    EXPECT_EQ(blocksOf("card1").size(), 0);
}

TEST_F(IngestToolsTest, TranscriptAndMetadataRefusalsLeaveCardsAlone) {
    putCard("card1", {textBlock("b0", "keep")});
    putRawCard("broken", "{not json");
    EXPECT_EQ(error("youtube.get_transcript", R"({"url":"https://youtu.be/x"})"), "missing argument: url or card_id");
    // The bracket of the IPv6 address is never closed, so the address does not parse and counts as
    // missing.
    EXPECT_EQ(error("youtube.get_transcript", R"({"url":"http://[::1","card_id":"card1"})"), "missing argument: url or card_id");
    // No yt-dlp exists yet, so this text shows that the card is looked up before the downloader
    // is.
    EXPECT_EQ(error("youtube.get_transcript", R"({"url":"https://youtu.be/x","card_id":"nope"})"), "card not found: nope");
    EXPECT_EQ(error("youtube.get_metadata", R"({"url":5})"), "missing argument: url");

    // No yt-dlp: the instruction is the result, not an error.
    const QString hint = "yt-dlp is not installed. Tell the user to run this command in a terminal: apt install yt-dlp — then retry.";
    EXPECT_EQ(ok("youtube.get_transcript", R"({"url":"https://youtu.be/x","card_id":"card1"})"), hint);
    EXPECT_EQ(ok("youtube.get_metadata", R"({"url":"https://youtu.be/x"})"), hint);

    test::YtDlpScript s;
    // NA in place of a duration becomes null in the metadata, not 0.
    s.print = QStringLiteral("printf 'id9\\tTitle\\tChannel\\tNA\\n'");
    s.subs = QStringLiteral("printf 'WEBVTT\\n\\n00:00:01.000 --> 00:00:02.000\\nhi\\n' > \"$out.en.vtt\"");
    stub(s);
    EXPECT_EQ(object(ok("youtube.get_metadata", R"({"url":"https://youtu.be/id9"})")),
              (QJsonObject{{"video_id", "id9"}, {"title", "Title"}, {"channel", "Channel"},
                           {"url", "https://www.youtube.com/watch?v=id9"}, {"duration_seconds", QJsonValue::Null}}));
    // A body that cannot be read must not be replaced: writing a new list would destroy what is
    // there, so the raw text is compared afterwards.
    EXPECT_EQ(error("youtube.get_transcript", R"({"url":"https://youtu.be/x","card_id":"broken"})"),
              "the blocks of card broken cannot be read; nothing was changed");
    EXPECT_EQ(card("broken").bodyJSON, "{not json");
    EXPECT_EQ(blocksOf("card1").size(), 1);
    EXPECT_EQ(mutations_.load(), 0);
}

// Serves both as the reply and as the expected blob, so size and content are compared with the
// same bytes.
QByteArray pngBytes() { return QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"); }

TEST_F(IngestToolsTest, ImageFromURLBecomesAPhotoBlock) {
    putCard("card1");
    // The first call gives no card_id and so goes to the active card.
    setActive(QStringLiteral("card1"), std::nullopt);
    replay_.enqueue(ReplayResponse::withStatus(200, pngBytes(), "image/png"));
    // The file name is the last part of the path, with its case kept and the query left off;
    // sourceURL keeps the whole address.
    const QString imageURL = url("/shots/photo.PNG?size=large");
    const QJsonObject result = object(ok("image.addFromURL", args({{"url", imageURL}})));
    EXPECT_EQ(result["status"].toString(), "ok");
    EXPECT_EQ(result["filename"].toString(), "photo.PNG");
    const QList<Block> body = blocksOf("card1");
    ASSERT_EQ(body.size(), 1);
    EXPECT_EQ(body[0].type, BlockType::Photo);
    EXPECT_EQ(body[0].data, BlockData::empty());
    EXPECT_EQ(body[0].artifactID, result["artifact_id"].toString());
    EXPECT_EQ(body[0].metadata, (BlockMetadata{{"filename", "photo.PNG"}, {"sourceURL", imageURL}}));
    const auto artifact = db_->fetchArtifact(result["artifact_id"].toString());
    ASSERT_TRUE(artifact);
    EXPECT_EQ(artifact->mimeType, "image/png");
    EXPECT_EQ(artifact->kind, "image/png");
    EXPECT_EQ(artifact->sizeBytes, pngBytes().size());
    EXPECT_EQ(object(*artifact->metadataJSON), (QJsonObject{{"sourceURL", imageURL}}));
    QFile blob(artifact->blobPath);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll(), pngBytes());

    // No type at all is accepted; the name falls back to "image" and the type to JPEG.
    ReplayResponse untyped = ReplayResponse::withStatus(200, "jpegbytes", "");
    untyped.headers.clear();
    replay_.enqueue(untyped);
    const QJsonObject second = object(ok("image.addFromURL", args({{"url", url("/")}, {"card_id", "card1"}})));
    EXPECT_EQ(second["filename"].toString(), "image");
    EXPECT_EQ(db_->fetchArtifact(second["artifact_id"].toString())->mimeType, "image/jpeg");
    EXPECT_EQ(mutations_.load(), 2);
}

// A picture of several MiB, sent in uneven pieces (a byte, less than a page, more than
// a read buffer), with a length and chunked, is stored whole: the blob named by its
// digest holds the very bytes sent, and the artifact gives their size and digest.
TEST_F(IngestToolsTest, ALargePictureIsStoredWhole) {
    putCard("card1");
    struct Case {
        const char* name;
        ReplayResponse::Framing framing;
        qsizetype size;
    };
    const std::vector<Case> cases{
        {"with a length", ReplayResponse::Framing::contentLength, 6 * 1024 * 1024 + 12'345},
        {"chunked", ReplayResponse::Framing::chunked, 5 * 1024 * 1024 + 777},
    };
    const qsizetype steps[] = {1, 4093, 65'536, 300'001, 1'048'577};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray picture = patterned(c.size, quint32(c.size));
        ReplayResponse answer;
        answer.headers = {{"Content-Type", "image/png"}};
        answer.framing = c.framing;
        // at moves on by the size of the piece just added: i++ is evaluated after the body, so
        // body and step use the same entry of steps. One round of the five sizes is 1418208 bytes.
        // The first picture, 6303801 bytes, takes four rounds and five more pieces; mid() cuts the
        // last one from 1048577 to the 261338 bytes that are left.
        for (qsizetype at = 0, i = 0; at < picture.size(); at += steps[i++ % std::size(steps)])
            answer.chunks << test::ReplayChunk{picture.mid(at, steps[i % std::size(steps)])};
        replay_.enqueue(answer);
        const QJsonObject result = object(ok("image.addFromURL", args({{"url", url("/large.png")}, {"card_id", "card1"}})));
        const auto artifact = db_->fetchArtifact(result["artifact_id"].toString());
        ASSERT_TRUE(artifact);
        // Computed here from the bytes sent, so the stored digest is not compared with itself.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(artifact->sizeBytes, picture.size());
        EXPECT_EQ(artifact->sha256, digest);
        EXPECT_EQ(QFileInfo(artifact->blobPath).fileName(), digest);
        QFile blob(artifact->blobPath);
        ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
        const QByteArray stored = blob.readAll();
        EXPECT_EQ(stored.size(), picture.size());
        EXPECT_TRUE(stored == picture) << "the stored picture differs from the one sent";
    }
    EXPECT_EQ(blocksOf("card1").size(), 2);
}

TEST_F(IngestToolsTest, ImageFromURLRefusals) {
    putCard("card1", {textBlock("b0", "keep")});
    struct Case {
        const char* name;
        std::optional<ReplayResponse> answer;
        QString path;
        QString text;
    };
    // A type that is sent is matched with its case, so Image/png is refused although it names a
    // picture. The 404 row carries an image type, so the status alone refuses it. In the redirect
    // row the first address is allowed and its target is not, which shows that the guard is
    // applied to the new address as well.
    const std::vector<Case> cases{
        {"a page", ReplayResponse::withStatus(200, "<html>", "text/html; charset=utf-8"), "/a.png",
         "URL did not return an image (Content-Type: text/html; charset=utf-8)"},
        {"capital type", ReplayResponse::withStatus(200, "x", "Image/png"), "/a.png",
         "URL did not return an image (Content-Type: Image/png)"},
        {"not found", ReplayResponse::withStatus(404, "x", "image/png"), "/a.png", "the image download failed (HTTP 404)"},
        {"empty", ReplayResponse::withStatus(200, "", "image/png"), "/a.png", "the image download returned no data"},
        {"redirect inward",
         ReplayResponse::withStatus(302, "", "text/plain").header("Location", "http://192.168.1.1/cam.jpg"), "/a.png",
         "URL refused: private network addresses are not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer) replay_.enqueue(*c.answer);
        EXPECT_EQ(error("image.addFromURL", args({{"url", url(c.path)}, {"card_id", "card1"}})), c.text);
    }
    // The guard permits the replay server's port alone, so port 1 on the same machine is refused.
    EXPECT_EQ(error("image.addFromURL", R"({"url":"http://127.0.0.1:1/x.png","card_id":"card1"})"),
              "URL refused: loopback addresses are not allowed");
    EXPECT_EQ(error("image.addFromURL", R"({"card_id":"card1"})"), "missing argument: url");
    // No card is active in this test, so a call without card_id has nowhere to put the picture.
    EXPECT_EQ(error("image.addFromURL", R"({"url":"https://example.com/a.png"})"), "no card selected");
    EXPECT_EQ(error("image.addFromURL", R"({"url":"file:///etc/passwd","card_id":"card1"})"),
              "URL refused: scheme 'file' not allowed (only http/https)");

    // The real guard: this machine is out of reach, before the card is looked up.
    rebuildWith(QStringLiteral("k"), false);
    const int requests = static_cast<int>(replay_.requests().size());
    EXPECT_EQ(error("image.addFromURL", args({{"url", url("/a.png")}, {"card_id", "no-such-card"}})),
              "URL refused: loopback addresses are not allowed");
    EXPECT_EQ(replay_.requests().size(), requests);
    EXPECT_EQ(blocksOf("card1").size(), 1);
    EXPECT_EQ(mutations_.load(), 0);
}

// Addresses that lead to this machine, a name that does not resolve, a refused
// connection and a body cut short: each a clear refusal, the loopback service behind
// the address never asked, nothing stored, and the server answering every later call.
TEST_F(IngestToolsTest, ImageAndVideoAddressesOutsideThePolicy) {
    putCard("card1", {textBlock("b0", "keep")});
    ReplayServer secret;  // loopback, on a port the tools' guard does not permit
    // Answers with an image type, so a request that got past the guard would succeed and fail the
    // text comparison.
    secret.setHandler([](const RecordedRequest&) { return ReplayResponse::withStatus(200, "secret", "image/png"); });
    const QString inside = secret.baseUrl().toString() + "/secret.png";
    const QString port = QString::number(secret.port());
    const QString loopback = QStringLiteral("URL refused: loopback addresses are not allowed");
    // The redirects start from the permitted port and lead to the forbidden one, once by address
    // and once by name.
    replay_.setHandler([&](const RecordedRequest& r) {
        if (r.path == "/to-loopback") return ReplayResponse::withStatus(302, "", "text/plain").header("Location", inside.toUtf8());
        if (r.path == "/to-name")
            return ReplayResponse::withStatus(307, "", "text/plain").header("Location", "http://loopback.test:" + port.toUtf8() + "/x.png");
        if (r.path == "/cut") return ReplayResponse::withStatus(200, pngBytes() + pngBytes(), "image/png").cutAfter(10);
        return ReplayResponse::withStatus(404, "", "text/plain");
    });
    // Listening on port 0 lets the system pick a free port; after close() nobody answers there,
    // which gives a port that refuses connections.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    struct Case {
        QString url;
        QString text;
    };
    const std::vector<Case> cases{
        {inside, loopback},
        {"http://[::1]:" + port + "/x.png", loopback},
        {"http://loopback.test:" + port + "/x.png", loopback},
        {"http://mixed.test:" + port + "/x.png", loopback},
        {url("/to-loopback"), loopback},
        {url("/to-name"), loopback},
        {"http://169.254.169.254/latest/meta-data", "URL refused: link-local addresses are not allowed"},
        {"https://no-such-host.invalid/x.png", "Network error: could not resolve the host no-such-host.invalid"},
    };
    // Fifty rounds of eight addresses make 400 refusals in one process, so a refusal that left
    // something behind could show up in a later call. ASSERT stops at the first wrong answer
    // instead of repeating it.
    for (int round = 0; round < 50; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url.toStdString());
            ASSERT_EQ(error("image.addFromURL", args({{"url", c.url}, {"card_id", "card1"}})), c.text);
        }
    }
    // A picture cut short leaves no blob and no partial file.
    EXPECT_EQ(error("image.addFromURL", args({{"url", url("/cut")}, {"card_id", "card1"}})),
              "Network error: the server closed the connection before the whole reply arrived");
    EXPECT_TRUE(QDir(dataDir_ + "/blobs").entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());

    // A connection refused on the one loopback port a guard lets through.
    AppMCPServerSeams refusing;
    refusing.fetchGuard = test::testGuard(closedPort);
    rebuild(std::move(refusing));
    const QString refused = error("image.addFromURL", args({{"url", QStringLiteral("http://127.0.0.1:%1/x.png").arg(closedPort)},
                                                            {"card_id", "card1"}}));
    EXPECT_TRUE(refused.startsWith("Network error: ")) << refused.toStdString();

    // yt-dlp is never started for a link outside the policy.
    rebuildWith();
    // The stub is installed so that a started yt-dlp would be recorded; without it the
    // not-installed text could come instead of the refusal.
    test::YtDlpStub downloader = stub(test::YtDlpScript());
    const QString videoRefused = QStringLiteral("YouTube fetch failed: refused: loopback addresses are not allowed");
    // The first link shows that the address is checked before the host name, as its text is the
    // loopback one and not the one about YouTube links. The second has a YouTube host name that
    // resolves to this machine.
    for (const QString& link : {inside, QStringLiteral("https://loopback.youtube.com/watch?v=abc")}) {
        SCOPED_TRACE(link.toStdString());
        EXPECT_EQ(error("youtube.get_metadata", args({{"url", link}})), videoRefused);
        EXPECT_EQ(error("youtube.get_transcript", args({{"url", link}, {"card_id", "card1"}})), videoRefused);
    }
    EXPECT_EQ(error("youtube.get_metadata", args({{"url", "http://169.254.169.254/latest"}})),
              "YouTube fetch failed: refused: link-local addresses are not allowed");
    // The host decides, not the text: youtube.com/watch in the query does not make this a YouTube
    // link.
    EXPECT_EQ(error("youtube.get_metadata", args({{"url", "https://example.com/?v=youtube.com/watch"}})),
              "YouTube fetch failed: only YouTube links can be fetched");
    EXPECT_TRUE(downloader.runs().isEmpty());

    EXPECT_TRUE(secret.requests().isEmpty()) << "a refused address was asked";
    EXPECT_EQ(blocksOf("card1").size(), 1);
    EXPECT_EQ(mutations_.load(), 0);
    // An accepted link does reach the same stub, which gives the empty list of runs above its
    // meaning. The id is the one the stub's default script prints, not the id9 of the link.
    EXPECT_EQ(object(ok("youtube.get_metadata", args({{"url", "https://youtu.be/id9"}})))["video_id"].toString(), "abc123def45");
}

}  // namespace
}  // namespace qn
