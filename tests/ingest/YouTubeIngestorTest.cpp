/*
 * Drives the YouTube ingestor against a shell stub that plays yt-dlp, and against the real yt-dlp
 * where one is installed, then checks the result, the command lines and what is left on disk. A
 * stub test fills a script, writes it with writeStub, builds an ingestor that points at it and
 * awaits a fetch; runs() then reads back the recorded argument lists. The stub, its logs and the
 * work folder share one temporary folder. Where an answer depends on the network, the guard's
 * resolver and loopback servers decide it. The parsing tests call the static functions directly
 * and start no process.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QPointer>
#include <csignal>

#include <QStandardPaths>

#include "blocks/Block.h"
#include "ingest/ChildProcess.h"
#include "ingest/YouTubeIngestor.h"
#include "ingest/YouTubeSearchClient.h"
#include "support/AwaitTask.h"
#include "support/Thrown.h"
#include "support/ReplayServer.h"
#include "support/TestResolver.h"
#include "YtDlpStub.h"

namespace qn {
namespace {

using test::awaitTask;
using test::thrownBy;
using Fetch = YouTubeTranscriptFetch;

// Rolling captions as YouTube writes them: once its tags are stripped, the first cue reads "hello
// everyone", the same as the second, so the two give one segment. The text sits between single
// quotes in a shell script, so it must not contain a single quote.
const char* kCaptions =
    "WEBVTT\nKind: captions\nLanguage: en\n\n"
    "00:00:01.000 --> 00:00:04.000 align:start position:0%\nhello<00:00:00.480><c> everyone</c>\n\n"
    "00:00:04.000 --> 00:00:05.000\nhello everyone\n\n"
    "00:01:05.120 --> 01:02:03.000\nsecond\nline\n";

using StubScript = test::YtDlpScript;

// Gives each test its own folder, stub and ingestor options. Members are destroyed in reverse
// order, so the stub goes before the folder it was written into.
class YouTubeIngestorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString tempDir;
    std::optional<test::YtDlpStub> stub_;

    // The work folder is a subfolder, so that tempEntries() sees what the ingestor leaves and not
    // the stub or its logs.
    void SetUp() override {
        tempDir = dir.filePath("tmp");
        QDir().mkpath(tempDir);
    }

    // The runs' arguments after the ones every run starts with (checked here): no
    // configuration file, and the call's proxy, whose address carries its secret, never
    // on the command line (the environment hands it over).
    QList<QStringList> runs() const {
        // Stays empty when no stub was written, so a test that expects no runs must call writeStub
        // first for that to mean anything.
        QList<QStringList> out;
        for (const QStringList& run : stub_ ? stub_->runs() : QList<QStringList>()) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that returns one. A shorter run is reported here, and mid(3) then gives
            // an empty list.
            EXPECT_GE(run.size(), 3);
            EXPECT_EQ(run.mid(0, 3), QStringList({"--ignore-config", "--downloader", "native"}));
            for (const QString& argument : run) {
                EXPECT_FALSE(argument.contains("127.0.0.1") || argument == "--proxy") << argument.toStdString();
            }
            // Index 0 of a returned run is thus the first argument that depends on the kind of
            // run.
            out << run.mid(3);
        }
        return out;
    }
    QString writeStub(const StubScript& s) {
        // A second call in one test destroys the earlier stub before it builds the new one.
        stub_.emplace(dir.path(), s);
        return stub_->path();
    }

    // The first search path does not exist, so each fetch also shows that the search moves on to
    // the next entry. The result may be used as a temporary: it lives until the end of the full
    // expression that awaits its task.
    YouTubeIngestor ingestor(const QString& stub, int timeLimitMs = 20'000) const {
        YouTubeIngestor::Options o;
        o.searchPaths = {dir.filePath("missing/yt-dlp"), stub};
        o.fetchTimeLimitMs = timeLimitMs;
        o.downloadTimeLimitMs = timeLimitMs;
        o.tempDir = tempDir;
        o.guard = test::strictTestGuard();
        return YouTubeIngestor(o);
    }

    // Hidden entries are listed as well, so a leftover whose name begins with a dot also fails the
    // tests that expect an empty folder.
    QStringList tempEntries() const {
        return QDir(tempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

// The extra t=10 tells two links apart: yt-dlp is given this one whole, while the metadata holds a
// watch link rebuilt from the video ID alone.
const QUrl kVideo("https://www.youtube.com/watch?v=abc123def45&t=10");

TEST_F(YouTubeIngestorTest, CaptionsBecomeATimedTranscript) {
    StubScript s;
    // The captions go in as an argument of '%s' because they contain a percent sign, which printf
    // would otherwise read as a format. yt-dlp adds language and extension to the -o path, hence
    // the .en.vtt ending.
    s.subs = QStringLiteral("printf '%s' '") + QString::fromLatin1(kCaptions) + QStringLiteral("' > \"$out.en.vtt\"");
    const QString stub = writeStub(s);
    const Fetch fetch = awaitTask(ingestor(stub).fetchTranscript(kVideo));

    ASSERT_EQ(fetch.kind, Fetch::Kind::captions);
    const YouTubeTranscript& t = fetch.transcript;
    EXPECT_EQ(t.meta.videoID, "abc123def45");
    EXPECT_EQ(t.meta.title, "A talk");
    // The same fallbacks that parsePrintOutput gives for an empty channel field and for a duration
    // of NA.
    EXPECT_EQ(t.meta.channel, "Unknown Channel");
    EXPECT_EQ(t.meta.durationSeconds, std::nullopt);
    EXPECT_EQ(t.meta.url, "https://www.youtube.com/watch?v=abc123def45");
    // Hours are folded into minutes: 01:02:03.000 ends at 1 * 60 + 2 = 62 minutes, written 62:03.
    // The first segment keeps the end of its own cue, 0:04, and is not stretched by the repeat
    // that runs to 0:05. The last cue's two lines are joined by a space.
    EXPECT_EQ(t.segments, (QList<YouTubeSegment>{{"0:01", "0:04", "hello everyone"}, {"1:05", "62:03", "second line"}}));
    EXPECT_EQ(t.plainText, "hello everyone second line");
    EXPECT_EQ(t.vttText, QString::fromLatin1(kCaptions));
    EXPECT_TRUE(t.hasTimestamps());

    const QList<QStringList> r = runs();
    // One run for the metadata and then one for the captions; with captions found, no audio run
    // follows.
    ASSERT_EQ(r.size(), 2);
    const QString link = kVideo.toString(QUrl::FullyEncoded);
    EXPECT_EQ(r[0], QStringList({"--print", "%(id)s\t%(title)s\t%(uploader,channel)s\t%(duration)s", "--skip-download",
                                 "--no-playlist", "--use-extractors", "youtube", "--", link}));
    // Seven fixed arguments, the output path and five closing ones. ASSERT, because the lines
    // below index into the list.
    ASSERT_EQ(r[1].size(), 13);
    EXPECT_EQ(r[1].mid(0, 7),
              QStringList({"--write-auto-sub", "--sub-lang", "en", "--skip-download", "--sub-format", "vtt", "-o"}));
    // The "--" ends the options, so what follows is read as a link even if it begins with a dash.
    EXPECT_EQ(r[1].mid(8), QStringList({"--no-playlist", "--use-extractors", "youtube", "--", link}));
    // The output path differs from run to run, so only its place is checked: the file's folder
    // must lie directly inside tempDir, and the next check shows that this folder is gone after
    // the fetch.
    const QFileInfo work(QFileInfo(r[1][7]).path());
    EXPECT_EQ(work.path(), tempDir);
    EXPECT_TRUE(tempEntries().isEmpty()) << "work files left: " << tempEntries().join(", ").toStdString();
    // Two runs, so two log lines; the sizes are compared, which is enough to notice extra or
    // missing text.
    EXPECT_EQ(QFile(dir.filePath("stdin.log")).size(), QByteArray("stdin:eof\nstdin:eof\n").size())
        << "the child read something from standard input";
}

TEST_F(YouTubeIngestorTest, WithoutCaptionsTheAudioIsHandedOver) {
    StubScript s;
    // Each step fails in its own way. A failed metadata run does not end a transcript fetch: the
    // ID then comes from the link and the title falls back to "Unknown Title".
    s.print = QStringLiteral("echo 'ERROR: [youtube] private video' >&2; exit 1");
    // A captions file that holds nothing but blanks and line breaks counts as no captions.
    s.subs = QStringLiteral("printf '\\n  \\n' > \"$out.en.vtt\"; echo 'no subtitles' >&2; exit 1");
    // The run exits with 1 but leaves a file, and the file decides. The shell expansion cuts the
    // ".%(ext)s" template off the path, so "x.%(ext)s" becomes "x.wav". The folder's mode has to
    // be noted while the run is going on, since the work folder is removed afterwards.
    s.audio = QStringLiteral("stat -c %a \"$(dirname \"$out\")\" > '") + dir.filePath("mode") +
              QStringLiteral("'; printf 'RIFFwav' > \"${out%.%(ext)s}.wav\"; exit 1");
    const Fetch fetch = awaitTask(ingestor(writeStub(s)).fetchTranscript(kVideo));

    ASSERT_EQ(fetch.kind, Fetch::Kind::audioOnly);
    EXPECT_EQ(fetch.meta.videoID, "abc123def45");
    EXPECT_EQ(fetch.meta.title, "Unknown Title");
    QFile audio(fetch.audioPath);
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), "RIFFwav");
    // The group and other read bits must both be off: the file outlives the private folder it was
    // made in and has to be private by itself.
    EXPECT_EQ(audio.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // The audio file now lies directly in tempDir as its one entry, left there for whoever
    // receives the result.
    EXPECT_EQ(tempEntries(), QStringList({QFileInfo(fetch.audioPath).fileName()}));
    QFile mode(dir.filePath("mode"));
    ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
    EXPECT_EQ(mode.readAll().trimmed(), "700");

    const QList<QStringList> r = runs();
    // Metadata, captions, audio, in that order; the audio run is made only after the captions gave
    // nothing.
    ASSERT_EQ(r.size(), 3);
    ASSERT_EQ(r[2].size(), 10);
    EXPECT_EQ(r[2].mid(0, 4), QStringList({"-x", "--audio-format", "wav", "-o"}));
    EXPECT_TRUE(r[2][4].endsWith(".%(ext)s"));
    EXPECT_EQ(r[2].mid(5),
              QStringList({"--no-playlist", "--use-extractors", "youtube", "--", kVideo.toString(QUrl::FullyEncoded)}));
}

TEST_F(YouTubeIngestorTest, ReportsFailuresWithTheirTexts) {
    StubScript s;
    // The blanks around the error text are there to show that standard error is trimmed before it
    // goes into the message.
    s.print = QStringLiteral("echo '  ERROR: Unsupported URL  ' >&2; exit 2");
    const QString stub = writeStub(s);
    const YouTubeIngestError meta = thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor(stub).fetchMetadata(kVideo)); });
    EXPECT_EQ(meta.message(), "YouTube fetch failed: ERROR: Unsupported URL");

    // The same failing metadata run, which ends fetchMetadata, is passed over here; the error
    // comes at the end, when neither captions nor audio turned up.
    const YouTubeIngestError none =
        thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor(stub).fetchTranscript(kVideo)); });
    EXPECT_EQ(none.message(), "No captions or audio found for this video.");
    EXPECT_TRUE(tempEntries().isEmpty());

    // The number of runs so far is the baseline: the refusals below must not add to it.
    const int before = static_cast<int>(runs().size());
    // The first entry has no scheme and would look like an option on a command line; the other two
    // have schemes that are not http or https.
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

// A link reaches yt-dlp only when it names a YouTube host and the URL policy allows
// every address that host resolves to; the refusal reads as the page fetch's does.
TEST_F(YouTubeIngestorTest, LinksOutsideThePolicyNeverReachTheDownloader) {
    const QString stub = writeStub(StubScript());
    test::ReplayServer listener;  // a loopback service yt-dlp must not be pointed at
    const QString port = QString::number(listener.port());
    struct Case {
        QString link;
        QString text;
    };
    const QString refused = QStringLiteral("YouTube fetch failed: refused: ");
    const QString notYouTube = QStringLiteral("YouTube fetch failed: only YouTube links can be fetched");
    // The text shows which check refused the link. Literal addresses and localhost get the guard's
    // wording, other foreign names get the YouTube wording. A name counts by its whole host:
    // youtube.com in the path, at the front of a longer host or as the tail of notyoutube.com is
    // not enough.
    const std::vector<Case> cases{
        {"http://127.0.0.1:" + port + "/x", refused + "loopback addresses are not allowed"},
        {"http://[::1]:" + port + "/watch?v=abc", refused + "loopback addresses are not allowed"},
        {"http://localhost:" + port + "/watch?v=abc", refused + "loopback addresses are not allowed"},
        {"http://169.254.169.254/latest/meta-data", refused + "link-local addresses are not allowed"},
        {"http://192.168.1.1/youtube.com/watch?v=abc", refused + "private network addresses are not allowed"},
        {"https://evil.example/youtube.com/watch?v=abc", notYouTube},
        {"https://youtube.com.evil.example/watch?v=abc", notYouTube},
        {"https://notyoutube.com/watch?v=abc", notYouTube},
        {"https://loopback.test:" + port + "/watch?v=abc", notYouTube},
        // A YouTube name that resolves to this machine, and one that does not resolve.
        {"https://www.youtube.com/watch?v=abc", refused + "loopback addresses are not allowed"},
        {"https://music.youtube.com/watch?v=abc", "YouTube fetch failed: Network error: could not resolve the host music.youtube.com"},
    };
    YouTubeIngestor::Options o;
    o.searchPaths = {stub};
    o.tempDir = tempDir;
    test::HostTable hosts = test::testHosts();
    // The public address comes first on purpose: a check that looked at the first address alone
    // would let the link through, while one loopback address among several must refuse it.
    hosts.insert(QStringLiteral("www.youtube.com"), {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress::LocalHost});
    o.guard = FetchGuard().withResolver(test::tableResolver(hosts));
    const YouTubeIngestor strict(o);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // Both entry points are tried with each link, since each has to make the check before its
        // own first run.
        const YouTubeIngestError meta = thrownBy<YouTubeIngestError>([&] { awaitTask(strict.fetchMetadata(QUrl(c.link))); });
        EXPECT_EQ(meta.message(), c.text);
        const YouTubeIngestError transcript =
            thrownBy<YouTubeIngestError>([&] { awaitTask(strict.fetchTranscript(QUrl(c.link))); });
        EXPECT_EQ(transcript.message(), c.text);
    }
    EXPECT_TRUE(runs().isEmpty()) << "a refused link started yt-dlp";
    EXPECT_TRUE(listener.requests().isEmpty());
    EXPECT_TRUE(tempEntries().isEmpty());

    // Short links and other YouTube hosts pass by their parsed names.
    for (const char* link : {"https://youtu.be/abc123def45", "https://M.YouTube.com./watch?v=abc123def45"}) {
        // The second link has capitals and a final dot in its host, and both must be accepted as
        // the same YouTube name.
        SCOPED_TRACE(link);
        EXPECT_EQ(awaitTask(ingestor(stub).fetchMetadata(QUrl(link))).title, "A talk");
    }
    // One metadata run for each accepted link, and none from the refused ones above.
    EXPECT_EQ(runs().size(), 2);
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. A dead process
// that has not been reaped still counts as alive, so callers poll. Pid 0 would mean the caller's
// own process group and come out as alive, which is why the tests first assert a pid above 0.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Gives 0 when the file cannot be opened or holds no number, which callers take as "no pid was
// written".
pid_t readPid(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<pid_t>(f.readAll().trimmed().toInt());
}

TEST_F(YouTubeIngestorTest, TimeLimitAndCancelKillTheWholeProcessGroup) {
    StubScript s;
    // The shell starts sleep as its own child, notes its pid and waits for it. Killing the shell
    // alone would leave sleep running for up to a minute, so its early death shows that the whole
    // group was hit.
    s.print = QStringLiteral("sleep 60 & echo $! > '") + dir.filePath("child.pid") + QStringLiteral("'; wait");
    const QString stub = writeStub(s);

    const YouTubeIngestError late =
        thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor(stub, 500).fetchMetadata(kVideo)); });
    EXPECT_TRUE(late.message().startsWith("YouTube fetch failed: ")) << late.message().toStdString();
    EXPECT_TRUE(late.message().contains("did not finish within 0.5 s")) << late.message().toStdString();
    const pid_t first = readPid(dir.filePath("child.pid"));
    ASSERT_GT(first, 0);
    // Polled and not checked once, because the orphaned process disappears only after it has been
    // reaped, somewhat later than the call returns.
    EXPECT_TRUE(test::waitUntil([&] { return !alive(first); }, 5000)) << "the grandchild outlived the time limit";

    // Without this, a second run that never wrote its pid would be judged by the pid of the first.
    QFile::remove(dir.filePath("child.pid"));
    CancelToken cancel;
    // The lambda holds a copy of the token, so this works because copies share one state. 300 ms
    // leaves the stub time to write its pid and is far below the 20 s limit, so the cancel ends
    // the run and not the deadline.
    QTimer::singleShot(300, [cancel]() mutable { cancel.cancel(); });
    // A cancel comes out as CancelledError and is not turned into an ingest error.
    thrownBy<CancelledError>([&] { awaitTask(ingestor(stub).fetchTranscript(kVideo, cancel)); });
    const pid_t second = readPid(dir.filePath("child.pid"));
    ASSERT_GT(second, 0);
    EXPECT_TRUE(test::waitUntil([&] { return !alive(second); }, 5000)) << "the grandchild outlived the cancel";
    // One metadata run from each half of the test. A third would be the captions run, started
    // although the call was cancelled.
    EXPECT_EQ(runs().size(), 2) << "the transcript fetch went on after the cancel";
}

TEST_F(YouTubeIngestorTest, OutputFloodsDoNotStallTheChild) {
    StubScript s;
    // Each flood is 3,000,000 bytes, far more than a pipe holds. Standard error is filled before
    // standard output goes on, so a parent that drained one stream and then the other would block
    // the child for good. The metadata line comes before both floods and must still be read.
    s.print = QStringLiteral(
        "printf 'vid\\tFlood\\tChan\\t7\\n'; head -c 3000000 /dev/zero | tr '\\0' 'e' >&2; "
        "head -c 3000000 /dev/zero | tr '\\0' 'o'; exit 0");
    const YouTubeVideoMeta meta = awaitTask(ingestor(writeStub(s)).fetchMetadata(kVideo), 30'000);
    EXPECT_EQ(meta.videoID, "vid");
    EXPECT_EQ(meta.channel, "Chan");
}

// A yt-dlp whose site never answers, or answers a byte a second, is stopped at its
// deadline: the call says so, the child is gone, the proxy closed the connection it
// made, and a transcript fetch tries no further run.
TEST_F(YouTubeIngestorTest, ARunThatOutlivesItsDeadlineEndsTheCall) {
    QTcpServer site;
    ASSERT_TRUE(site.listen(QHostAddress::LocalHost, 0));
    // QPointer turns null when its socket is deleted, so no dangling pointer is left. Entries are
    // never removed, so the size is the number of connections ever made.
    QList<QPointer<QTcpSocket>> open;
    QList<QPointer<QTcpSocket>> trickled;  // those answered a byte a second
    int closed = 0;
    // The connection handler reads this by reference at the moment a connection arrives, so it
    // must be set before the fetch starts.
    bool trickle = false;
    // One more byte of the body a second to every trickled connection, and never a byte
    // to a silent one: a silent connection that got two ("HH") would be no HTTP answer,
    // and curl would end at once (status 1, nothing on standard error), before the deadline.
    QTimer drip;
    drip.setInterval(1000);
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (const QPointer<QTcpSocket>& s : trickled)
            if (s && s->state() == QAbstractSocket::ConnectedState) s->write("H");
    });
    QObject::connect(&site, &QTcpServer::newConnection, [&] {
        // Takes connections until none is pending, since several may be waiting when the handler
        // runs.
        while (QTcpSocket* s = site.nextPendingConnection()) {
            open << s;
            QObject::connect(s, &QTcpSocket::disconnected, [&closed] { ++closed; });
            if (!trickle) continue;
            trickled << s;
            // The promised body has 1,000,000 bytes; at one a second it would take more than
            // eleven days, so only the deadline can end the transfer.
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nH");
        }
    });
    drip.start();

    // The captions step gets the same command as the metadata step, so a transcript fetch that
    // went on after the first stopped run would start a second one and be noticed by the run
    // count.
    StubScript script;
    // yt-dlp's part: a request through the proxy its environment names (with the proxy's
    // secret), waiting as long as the answer takes.
    script.print = script.subs = QStringLiteral("curl -s -p http://loopback.test:%1/ -o /dev/null; exit 1")
                                     .arg(site.serverPort());
    const QString stub = writeStub(script);
    YouTubeIngestor::Options o;
    o.searchPaths = {stub};
    o.tempDir = tempDir;
    o.fetchTimeLimitMs = 1500;
    o.downloadTimeLimitMs = 1500;
    // The site listens on loopback, so the guard is built with its port to let the proxy connect
    // there.
    o.guard = test::testGuard(site.serverPort());
    const YouTubeIngestor ingestor(o);
    const QString stopped = QStringLiteral("YouTube fetch failed: yt-dlp did not finish within 1.5 s and was stopped");

    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "a byte a second" : "silent");
        trickle = slow;
        for (const bool transcript : {false, true}) {
            SCOPED_TRACE(transcript ? "transcript" : "metadata");
            // Runs and connections pile up over the four cases, so each case compares with the
            // counts taken just before it.
            const qsizetype runsBefore = runs().size();
            const int connections = static_cast<int>(open.size());
            // The 20 s wait is well above the 1.5 s limit: the ingestor's own deadline has to fire
            // first, or the error would not be the one expected.
            const YouTubeIngestError e = thrownBy<YouTubeIngestError>([&] {
                if (transcript) awaitTask(ingestor.fetchTranscript(kVideo), 20'000);
                else awaitTask(ingestor.fetchMetadata(kVideo), 20'000);
            });
            EXPECT_EQ(e.message(), stopped);
            EXPECT_EQ(runs().size(), runsBefore + 1) << "a run followed the one that was stopped";
            EXPECT_EQ(open.size(), connections + 1) << "the stand-in never reached the site";
            // Compares totals, so a connection left open by an earlier case would fail here as
            // well. The close is noticed through the event loop, hence the wait.
            EXPECT_TRUE(test::waitUntil([&] { return closed == open.size(); }, 5000))
                << "the proxy kept the site's connection open";
        }
    }
    EXPECT_TRUE(tempEntries().isEmpty());
}

TEST(YouTubeParsingTest, PrintOutputAndVideoIds) {
    struct Print {
        QString output;
        YouTubeVideoMeta meta;
    };
    const QString link = QStringLiteral("https://youtu.be/XyZ12345678");
    // An empty channel becomes "Unknown Channel", and with no output at all the ID comes from the
    // link. Blanks around the ID are dropped and a fifth field is ignored. The duration has to be
    // a whole number: "+30" gives 30, while "NA" and "212.5" give none.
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
    // The ID is percent-encoded, so an ampersand in it cannot begin another query parameter.
    EXPECT_EQ(youtubeWatchURL("a&b"), "https://www.youtube.com/watch?v=a%26b");

    // The link is matched as text: v= is found inside nav=3 too, and youtu.be is recognised in
    // lower case only.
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
    // Two or three parts are turned into minutes and seconds with the fraction cut off:
    // 01:02:03.000 gives 60 + 2 = 62 minutes. One part or four are returned unchanged, and a part
    // that is no number counts as 0.
    for (const auto& [in, out] : std::vector<std::pair<QString, QString>>{
             {"00:01:05.120", "1:05"}, {"01:02:03.000", "62:03"}, {"00:07.5", "0:07"}, {"90", "90"},
             {"1:2:3:4.5", "1:2:3:4.5"}, {"xx:05", "0:05"}}) {
        EXPECT_EQ(vttTimeToMMSS(in), out) << in.toStdString();
    }
    EXPECT_TRUE(parseVTT("WEBVTT\n").isEmpty());
    // The line with a single blank ends the first cue before it has any text, so that cue gives no
    // segment and "later" belongs to none. The final "a b" is kept although the text occurred
    // before, because only a direct repeat is dropped and "x" stands between.
    EXPECT_EQ(parseVTT("WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n \nlater\n\n"
                       "00:00:03.000 --> 00:00:04.000\n<v Bob>a</v>\nb\n\n"
                       "00:00:05.000 --> 00:00:06.000\nx\n\n00:00:06.000 --> 00:00:07.000\na b\n"),
              (QList<YouTubeSegment>{{"0:03", "0:04", "a b"}, {"0:05", "0:06", "x"}, {"0:06", "0:07", "a b"}}));
}

// The real downloader (installed from Debian) with the arguments of a run: only its
// YouTube extractor is loaded, so a link it cannot read as a video is refused without a
// request, instead of being fetched by its generic extractor.
TEST(YouTubeRealDownloaderTest, OnlyTheYouTubeExtractorReadsALink) {
    const auto program = YouTubeIngestor::findYtDlp({"/usr/bin/yt-dlp", "/usr/local/bin/yt-dlp"});
    if (!program) GTEST_SKIP() << "yt-dlp is not installed";
    test::ReplayServer server;
    // The server would answer with a playable type and status 200, so a downloader that did fetch
    // the link would show up as a request here.
    server.setHandler([](const test::RecordedRequest&) { return test::ReplayResponse::withStatus(200, "RIFF", "audio/wav"); });
    const QUrl url(server.baseUrl().toString() + "/clip.wav");
    // Calls runChild directly, without the ingestor's link check and proxy, so that the arguments
    // alone have to refuse the link. The wait is 10 s longer than the child's limit, which lets
    // the child's own deadline act first.
    const ChildResult r = awaitTask(runChild(*program, YouTubeIngestor::metadataArguments(url), 60'000, CancelToken()), 70'000);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("No suitable extractor")) << r.err.toStdString();
    EXPECT_TRUE(server.requests().isEmpty()) << "yt-dlp fetched a link outside YouTube";
}

// The real downloader, offline, with a resolver of the test's own: the link's host
// answers a public address once (when the link is checked; any later lookup finds
// nothing, so no connection ever leaves this machine), "www.youtube.com", to which
// yt-dlp turns every watch link, answers this machine. A listener stands on that
// address's HTTPS port when the test may open it.
struct PinnedLookups {
    // Each name that was looked up, in order, so a test can tell that a lookup took place at all.
    QStringList asked;
    int linkHostAnswers = 0;
};

// The parameters are taken by value because a coroutine may outlive its caller's variables; the
// copies live in its frame, and the shared pointer keeps the record alive with them.
QCoro::Task<QList<QHostAddress>> lookUpPinned(std::shared_ptr<PinnedLookups> lookups, QString host,
                                              CancelToken cancel) {
    cancel.throwIfCancelled();
    lookups->asked << host;
    // The counter moves only for this host, since && stops earlier for others. The first lookup
    // sees 0 and gets the address; later ones fall through to the empty answer. The address is
    // from a range reserved for documentation.
    if (host == "m.youtube.com" && lookups->linkHostAnswers++ == 0) co_return {QHostAddress("198.51.100.7")};
    if (host == "www.youtube.com") co_return {QHostAddress("127.0.0.1")};
    co_return {};
}

// Tests must skip when program is empty before they call ingestor(), which dereferences it.
class YouTubeRealDownloaderPinTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::optional<QString> program = YouTubeIngestor::findYtDlp({"/usr/bin/yt-dlp", "/usr/local/bin/yt-dlp"});
    std::shared_ptr<PinnedLookups> lookups = std::make_shared<PinnedLookups>();
    const QUrl link{"https://m.youtube.com/watch?v=abc123def45"};

    YouTubeIngestor ingestor() const {
        YouTubeIngestor::Options o;
        o.searchPaths = {*program};
        o.fetchTimeLimitMs = 60'000;
        o.tempDir = dir.path();
        // The lambda captures the shared pointer and not the fixture, so the resolver stays valid
        // for as long as a copy of the guard exists.
        o.guard = FetchGuard().withResolver(
            [lookups = lookups](QString host, CancelToken cancel) {
                return lookUpPinned(lookups, std::move(host), cancel);
            });
        return YouTubeIngestor(o);
    }
};

// Every connection yt-dlp makes goes through the call's proxy, which looks the name up
// and refuses this machine: the refusal reads as the guard's, nothing reaches the
// listener.
TEST_F(YouTubeRealDownloaderPinTest, ANameTheDownloaderLooksUpIsCheckedToo) {
    if (!program) GTEST_SKIP() << "yt-dlp is not installed";
    QTcpServer youtube;
    int reached = 0;
    // Port 443 often needs extra rights, so failing to listen is allowed; then only the error text
    // and the lookups are judged.
    const bool listening = youtube.listen(QHostAddress::LocalHost, 443);
    QObject::connect(&youtube, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = youtube.nextPendingConnection()) {
            ++reached;
            s->abort();
        }
    });
    const auto e = thrownBy<YouTubeIngestError>([&] { awaitTask(ingestor().fetchMetadata(link), 70'000); });
    EXPECT_EQ(e.message(), "YouTube fetch failed: refused: loopback addresses are not allowed")
        << e.message().toStdString();
    // Shows that the refusal came from the second name, looked up during the run, and not from the
    // check of the link itself.
    EXPECT_TRUE(lookups->asked.contains("www.youtube.com")) << lookups->asked.join(", ").toStdString();
    if (listening) {
        EXPECT_EQ(reached, 0) << "yt-dlp reached an address the guard refuses";
    }
}

// Configuration files in the working folder, the user's configuration folder and the
// home folder that send yt-dlp through a proxy of their own are not read.
TEST_F(YouTubeRealDownloaderPinTest, ConfigurationFilesAreNotRead) {
    if (!program) GTEST_SKIP() << "yt-dlp is not installed";
    QTcpServer trap;
    ASSERT_TRUE(trap.listen(QHostAddress::LocalHost, 0));
    int reached = 0;
    QObject::connect(&trap, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = trap.nextPendingConnection()) {
            ++reached;
            s->abort();
        }
    });
    // If any of the files were read, yt-dlp would connect to the trap as its proxy, and that is
    // what gets counted.
    const QByteArray config = "--proxy http://127.0.0.1:" + QByteArray::number(trap.serverPort()) + "\n";
    const QDir root(dir.path());
    for (const char* file : {"cwd/yt-dlp.conf", "home/yt-dlp.conf", "home/.config/yt-dlp/config",
                                "home/.yt-dlp/config", "xdg/yt-dlp/config", "xdg/yt-dlp.conf"}) {
        QDir().mkpath(QFileInfo(root.filePath(file)).path());
        QFile f(root.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(config);
    }
    // The working folder and the environment belong to the whole test process, so they are saved
    // here and put back after the run. They change only after the ASSERTs above, so a failed setup
    // returns with both untouched.
    const QString ownFolder = QDir::currentPath();
    const QByteArray ownHome = qgetenv("HOME");
    const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
    QDir::setCurrent(root.filePath("cwd"));
    qputenv("HOME", root.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("xdg").toUtf8());
    try {
        awaitTask(ingestor().fetchMetadata(link), 70'000);
    } catch (const YouTubeIngestError&) {
        // Offline: the run fails; what matters is where it went.
    }
    QDir::setCurrent(ownFolder);
    qputenv("HOME", ownHome);
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. Writing back a null value would leave the variable set but empty, which is a
    // different state.
    if (ownConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", ownConfig);
    EXPECT_EQ(reached, 0) << "yt-dlp followed a configuration file";
}

// Plugins in the user's yt-dlp folders are not loaded: yt-dlp's home is the call's own.
TEST_F(YouTubeRealDownloaderPinTest, UserPluginsAreNotLoaded) {
    if (!program) GTEST_SKIP() << "yt-dlp is not installed";
    const QDir root(dir.path());
    // Each plugin package writes its marker when yt-dlp imports it.
    const QStringList folders{"home/.config/yt-dlp/plugins", "home/.yt-dlp/plugins", "home/.config/yt-dlp-plugins",
                              "home/yt-dlp-plugins", "xdg/yt-dlp/plugins", "xdg/yt-dlp-plugins"};
    QStringList markers;
    // The number goes into the package folder, the module name and the marker, so no plugin hides
    // another and a failure names the folder that was read.
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString package = root.filePath(folders[i] + "/p" + QString::number(i) + "/yt_dlp_plugins/extractor");
        ASSERT_TRUE(QDir().mkpath(package));
        const QString marker = root.filePath("loaded-" + QString::number(i));
        markers << marker;
        QFile f(package + "/marker" + QString::number(i) + ".py");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Runs on import, so the marker appears even if yt-dlp never uses the plugin for a link.
        f.write("open(" + ("'" + marker + "'").toUtf8() + ", 'w').write('loaded')\n");
    }
    const QByteArray ownHome = qgetenv("HOME");
    const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", root.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("xdg").toUtf8());
    try {
        awaitTask(ingestor().fetchMetadata(link), 70'000);
    } catch (const YouTubeIngestError&) {
        // Offline: the run fails; the plugins would have loaded before any request.
    }
    qputenv("HOME", ownHome);
    if (ownConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", ownConfig);
    // Missing markers are the expected outcome; the message names the marker, whose number is the
    // index into folders.
    for (const QString& marker : markers) EXPECT_FALSE(QFile::exists(marker)) << marker.toStdString();
}

}  // namespace
}  // namespace qn
