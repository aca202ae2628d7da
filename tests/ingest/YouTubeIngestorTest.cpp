#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>

#include <QStandardPaths>

#include "blocks/Block.h"
#include "ingest/YouTubeIngestor.h"
#include "ingest/YouTubeSearchClient.h"
#include "support/AwaitTask.h"
#include "support/Thrown.h"
#include "support/ReplayServer.h"
#include "YtDlpStub.h"

namespace qn {
namespace {

using test::awaitTask;
using test::thrownBy;
using Fetch = YouTubeTranscriptFetch;

const char* kCaptions =
    "WEBVTT\nKind: captions\nLanguage: en\n\n"
    "00:00:01.000 --> 00:00:04.000 align:start position:0%\nhello<00:00:00.480><c> everyone</c>\n\n"
    "00:00:04.000 --> 00:00:05.000\nhello everyone\n\n"
    "00:01:05.120 --> 01:02:03.000\nsecond\nline\n";

using StubScript = test::YtDlpScript;

class YouTubeIngestorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString tempDir;
    std::optional<test::YtDlpStub> stub_;

    void SetUp() override {
        tempDir = dir.filePath("tmp");
        QDir().mkpath(tempDir);
    }

    QList<QStringList> runs() const { return stub_ ? stub_->runs() : QList<QStringList>(); }
    QString writeStub(const StubScript& s) {
        stub_.emplace(dir.path(), s);
        return stub_->path();
    }

    YouTubeIngestor ingestor(const QString& stub, int timeLimitMs = 20'000) const {
        YouTubeIngestor::Options o;
        o.searchPaths = {dir.filePath("missing/yt-dlp"), stub};
        o.runTimeLimitMs = timeLimitMs;
        o.tempDir = tempDir;
        return YouTubeIngestor(o);
    }

    QStringList tempEntries() const {
        return QDir(tempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

const QUrl kVideo("https://www.youtube.com/watch?v=abc123def45&t=10");

TEST_F(YouTubeIngestorTest, CaptionsBecomeATimedTranscript) {
    StubScript s;
    s.subs = QStringLiteral("printf '%s' '") + QString::fromLatin1(kCaptions) + QStringLiteral("' > \"$out.en.vtt\"");
    const QString stub = writeStub(s);
    const Fetch fetch = awaitTask(ingestor(stub).fetchTranscript(kVideo));

    ASSERT_EQ(fetch.kind, Fetch::Kind::captions);
    const YouTubeTranscript& t = fetch.transcript;
    EXPECT_EQ(t.meta.videoID, "abc123def45");
    EXPECT_EQ(t.meta.title, "A talk");
    EXPECT_EQ(t.meta.channel, "Unknown Channel");
    EXPECT_EQ(t.meta.durationSeconds, std::nullopt);
    EXPECT_EQ(t.meta.url, "https://www.youtube.com/watch?v=abc123def45");
    EXPECT_EQ(t.segments, (QList<YouTubeSegment>{{"0:01", "0:04", "hello everyone"}, {"1:05", "62:03", "second line"}}));
    EXPECT_EQ(t.plainText, "hello everyone second line");
    EXPECT_EQ(t.vttText, QString::fromLatin1(kCaptions));
    EXPECT_TRUE(t.hasTimestamps());

    const QList<QStringList> r = runs();
    ASSERT_EQ(r.size(), 2);
    const QString link = kVideo.toString(QUrl::FullyEncoded);
    EXPECT_EQ(r[0], QStringList({"--print", "%(id)s\t%(title)s\t%(uploader,channel)s\t%(duration)s", "--skip-download",
                                 "--no-playlist", "--", link}));
    ASSERT_EQ(r[1].size(), 11);
    EXPECT_EQ(r[1].mid(0, 8), QStringList({"--write-auto-sub", "--sub-lang", "en", "--skip-download", "--sub-format",
                                           "vtt", "--no-playlist", "-o"}));
    EXPECT_EQ(r[1].mid(9), QStringList({"--", link}));
    const QFileInfo work(QFileInfo(r[1][8]).path());
    EXPECT_EQ(work.path(), tempDir);
    EXPECT_TRUE(tempEntries().isEmpty()) << "work files left: " << tempEntries().join(", ").toStdString();
    EXPECT_EQ(QFile(dir.filePath("stdin.log")).size(), QByteArray("stdin:eof\nstdin:eof\n").size())
        << "the child read something from standard input";
}

TEST_F(YouTubeIngestorTest, WithoutCaptionsTheAudioIsHandedOver) {
    StubScript s;
    s.print = QStringLiteral("echo 'ERROR: [youtube] private video' >&2; exit 1");
    s.subs = QStringLiteral("printf '\\n  \\n' > \"$out.en.vtt\"; echo 'no subtitles' >&2; exit 1");
    s.audio = QStringLiteral("stat -c %a \"$(dirname \"$out\")\" > '") + dir.filePath("mode") +
              QStringLiteral("'; printf 'RIFFwav' > \"${out%.%(ext)s}.wav\"; exit 1");
    const Fetch fetch = awaitTask(ingestor(writeStub(s)).fetchTranscript(kVideo));

    ASSERT_EQ(fetch.kind, Fetch::Kind::audioOnly);
    EXPECT_EQ(fetch.meta.videoID, "abc123def45");
    EXPECT_EQ(fetch.meta.title, "Unknown Title");
    QFile audio(fetch.audioPath);
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), "RIFFwav");
    EXPECT_EQ(audio.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(tempEntries(), QStringList({QFileInfo(fetch.audioPath).fileName()}));
    QFile mode(dir.filePath("mode"));
    ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
    EXPECT_EQ(mode.readAll().trimmed(), "700");

    const QList<QStringList> r = runs();
    ASSERT_EQ(r.size(), 3);
    ASSERT_EQ(r[2].size(), 8);
    EXPECT_EQ(r[2].mid(0, 5), QStringList({"-x", "--audio-format", "wav", "--no-playlist", "-o"}));
    EXPECT_TRUE(r[2][5].endsWith(".%(ext)s"));
    EXPECT_EQ(r[2].mid(6), QStringList({"--", kVideo.toString(QUrl::FullyEncoded)}));
}

TEST_F(YouTubeIngestorTest, ReportsFailuresWithTheirTexts) {
    StubScript s;
    s.print = QStringLiteral("echo '  ERROR: Unsupported URL  ' >&2; exit 2");
    const QString stub = writeStub(s);
    const YouTubeIngestError meta = thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor(stub).fetchMetadata(kVideo)); });
    EXPECT_EQ(meta.message(), "YouTube fetch failed: ERROR: Unsupported URL");

    const YouTubeIngestError none =
        thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor(stub).fetchTranscript(kVideo)); });
    EXPECT_EQ(none.message(), "No captions or audio found for this video.");
    EXPECT_TRUE(tempEntries().isEmpty());

    const int before = static_cast<int>(runs().size());
    for (const char* link : {"--exec=touch /tmp/x", "file:///etc/passwd", "ftp://example.com/v"}) {
        SCOPED_TRACE(link);
        const YouTubeIngestError e = thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor(stub).fetchTranscript(QUrl(link))); });
        EXPECT_EQ(e.message(), "YouTube fetch failed: only http and https links can be fetched");
    }
    EXPECT_EQ(runs().size(), before) << "a refused link started yt-dlp";

    YouTubeIngestor::Options missing;
    missing.searchPaths = {dir.filePath("nope/yt-dlp"), dir.filePath("calls.log")};  // not executable
    const YouTubeIngestError notFound =
        thrownBy<YouTubeIngestError>([&] { awaitTask(YouTubeIngestor(missing).fetchTranscript(kVideo)); });
    EXPECT_EQ(notFound.message(), "yt-dlp not found. Install with: apt install yt-dlp");
    EXPECT_EQ(runs().size(), before);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t readPid(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<pid_t>(f.readAll().trimmed().toInt());
}

TEST_F(YouTubeIngestorTest, TimeLimitAndCancelKillTheWholeProcessGroup) {
    StubScript s;
    s.print = QStringLiteral("sleep 60 & echo $! > '") + dir.filePath("child.pid") + QStringLiteral("'; wait");
    const QString stub = writeStub(s);

    const YouTubeIngestError late =
        thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor(stub, 500).fetchMetadata(kVideo)); });
    EXPECT_TRUE(late.message().startsWith("YouTube fetch failed: ")) << late.message().toStdString();
    EXPECT_TRUE(late.message().contains("did not finish within 0.5 s")) << late.message().toStdString();
    const pid_t first = readPid(dir.filePath("child.pid"));
    ASSERT_GT(first, 0);
    EXPECT_TRUE(test::waitUntil([&] { return !alive(first); }, 5000)) << "the grandchild outlived the time limit";

    QFile::remove(dir.filePath("child.pid"));
    CancelToken cancel;
    QTimer::singleShot(300, [cancel]() mutable { cancel.cancel(); });
    thrownBy<CancelledError>([&] { awaitTask(ingestor(stub).fetchTranscript(kVideo, cancel)); });
    const pid_t second = readPid(dir.filePath("child.pid"));
    ASSERT_GT(second, 0);
    EXPECT_TRUE(test::waitUntil([&] { return !alive(second); }, 5000)) << "the grandchild outlived the cancel";
    EXPECT_EQ(runs().size(), 2) << "the transcript fetch went on after the cancel";
}

TEST_F(YouTubeIngestorTest, OutputFloodsDoNotStallTheChild) {
    StubScript s;
    s.print = QStringLiteral(
        "printf 'vid\\tFlood\\tChan\\t7\\n'; head -c 3000000 /dev/zero | tr '\\0' 'e' >&2; "
        "head -c 3000000 /dev/zero | tr '\\0' 'o'; exit 0");
    const YouTubeVideoMeta meta = awaitTask(ingestor(writeStub(s)).fetchMetadata(kVideo), 30'000);
    EXPECT_EQ(meta.videoID, "vid");
    EXPECT_EQ(meta.channel, "Chan");
}

TEST(YouTubeParsingTest, PrintOutputAndVideoIds) {
    struct Print {
        QString output;
        YouTubeVideoMeta meta;
    };
    const QString link = QStringLiteral("https://youtu.be/XyZ12345678");
    const std::vector<Print> prints{
        {"abc123def45\tA talk\t\tNA\n", {"abc123def45", "A talk", "Unknown Channel", youtubeWatchURL("abc123def45"), std::nullopt}},
        {"", {"XyZ12345678", "Unknown Title", "Unknown Channel", youtubeWatchURL("XyZ12345678"), std::nullopt}},
        {" id\tT\tC\t212\textra\n", {"id", "T", "C", youtubeWatchURL("id"), 212}},
        {"id\tT\tC\t212.5", {"id", "T", "C", youtubeWatchURL("id"), std::nullopt}},
        {"id\tT\tC\t+30", {"id", "T", "C", youtubeWatchURL("id"), 30}},
    };
    for (const Print& p : prints) {
        SCOPED_TRACE(p.output.toStdString());
        EXPECT_EQ(YouTubeIngestor::parsePrintOutput(p.output, link), p.meta);
    }
    EXPECT_EQ(youtubeWatchURL("a&b"), "https://www.youtube.com/watch?v=a%26b");

    const std::vector<std::pair<QString, std::optional<QString>>> ids{
        {"https://www.youtube.com/watch?v=abc&t=10", "abc&t=10"},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=x", "dQw4w9WgXcQ"},
        {"https://example.com/?nav=3", "3"},
        {"https://youtu.be/shortid", "shortid"},
        {"https://YOUTU.BE/shortid", std::nullopt},
        {"https://example.com/watch", std::nullopt},
    };
    for (const auto& [text, id] : ids) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(YouTubeIngestor::extractVideoID(text), id);
    }
}

TEST(YouTubeParsingTest, CaptionsAndTimes) {
    for (const auto& [in, out] : std::vector<std::pair<QString, QString>>{
             {"00:01:05.120", "1:05"}, {"01:02:03.000", "62:03"}, {"00:07.5", "0:07"}, {"90", "90"},
             {"1:2:3:4.5", "1:2:3:4.5"}, {"xx:05", "0:05"}}) {
        EXPECT_EQ(vttTimeToMMSS(in), out) << in.toStdString();
    }
    EXPECT_TRUE(parseVTT("WEBVTT\n").isEmpty());
    EXPECT_EQ(parseVTT("WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n \nlater\n\n"
                       "00:00:03.000 --> 00:00:04.000\n<v Bob>a</v>\nb\n\n"
                       "00:00:05.000 --> 00:00:06.000\nx\n\n00:00:06.000 --> 00:00:07.000\na b\n"),
              (QList<YouTubeSegment>{{"0:03", "0:04", "a b"}, {"0:05", "0:06", "x"}, {"0:06", "0:07", "a b"}}));
}

// The real downloader (installed from Debian) on an audio file from a local server:
// the generic extractor finds no captions, so the audio comes back as WAV.
TEST(YouTubeRealDownloaderTest, AudioOfAPlainFileComesBackAsWav) {
    const auto program = YouTubeIngestor::findYtDlp({"/usr/bin/yt-dlp", "/usr/local/bin/yt-dlp"});
    if (!program || QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
    test::ReplayServer server;
    QList<float> samples(8000);
    for (qsizetype i = 0; i < samples.size(); ++i) samples[i] = 0.2f * float((i / 20) % 2 ? 1 : -1);
    const QByteArray wav = makeWAVData(samples, 16000, 1);
    server.setHandler([&](const test::RecordedRequest&) { return test::ReplayResponse::withStatus(200, wav, "audio/wav"); });
    QTemporaryDir dir;
    YouTubeIngestor::Options o;
    o.searchPaths = {*program};
    o.tempDir = dir.path();
    o.runTimeLimitMs = 60'000;
    const QUrl url(server.baseUrl().toString() + "/clip.wav");
    const YouTubeVideoMeta meta = awaitTask(YouTubeIngestor(o).fetchMetadata(url), 60'000);
    EXPECT_EQ(meta.videoID, "clip");
    const Fetch fetch = awaitTask(YouTubeIngestor(o).fetchTranscript(url), 120'000);
    ASSERT_EQ(fetch.kind, Fetch::Kind::audioOnly);
    QFile audio(fetch.audioPath);
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_TRUE(audio.read(4) == "RIFF");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

}  // namespace
}  // namespace qn
