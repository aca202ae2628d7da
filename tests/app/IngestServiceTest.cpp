// Web page and YouTube ingest on the ingest service built on its own, against a replay
// server (pages, images, the model provider) and a stand-in yt-dlp written by the test.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <zlib.h>

#include "ServiceFixture.h"
#include "config/Config.h"
#include "ingest/YtDlpStub.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "support/Restore.h"
#include "support/TestEnv.h"
#include "support/TestResolver.h"
#include "app/store/IngestService.h"
#include "ingest/URLIngestor.h"

namespace qn {
namespace {

using test::awaitTask;
using test::ReplayResponse;
using test::ReplayServer;

QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class IngestServiceTest : public test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        qputenv("ANTHROPIC_BASE_URL", replay_.baseUrl().toString().toUtf8());
        models_.creds.anthropicAPIKey = QStringLiteral("sk-test");
        stubDir_ = dir_.filePath("bin");
        tempDir_ = dir_.filePath("tmp");
        QDir().mkpath(stubDir_);
        QDir().mkpath(tempDir_);
        replay_.setHandler([this](const test::RecordedRequest& r) {
            const auto it = routes_.find(QString::fromLatin1(r.path));
            return it != routes_.end() ? it->second : ReplayResponse::withStatus(404, "no", "text/plain");
        });
        cardID_ = ULID::generate();
        CardRecord c = card("Target");
        c.id = cardID_;
        c.bodyJSON = QStringLiteral("[]");
        db_->insertCard(c);
        IngestService::Options o;
        YouTubeIngestor::Options yt;
        yt.searchPaths = {QDir(stubDir_).filePath("yt-dlp")};
        yt.tempDir = tempDir_;
        yt.guard = test::strictTestGuard();
        o.youtube = yt;
        o.fetchGuard = test::testGuard(replay_.port());
        o.makeYouTubeTranscriber = [this]() -> std::unique_ptr<Transcriber> {
            class Fake : public Transcriber {
            public:
                explicit Fake(IngestServiceTest* t) : t_(t) {}
                QCoro::Task<QString> transcribe(QString path, CancelToken) override {
                    t_->transcribed_ << path;
                    if (!QFile::exists(path)) throw Error("no audio");
                    if (t_->transcriptionFails_) throw Error("Whisper transcription failed: model missing");
                    co_return QStringLiteral("spoken words");
                }

            private:
                IngestServiceTest* t_;
            };
            return std::make_unique<Fake>(this);
        };
        ingest_ = std::make_unique<IngestService>(IngestService::Needs{.db = db_,
                                                                       .writer = *writer_,
                                                                       .toasts = toasts_,
                                                                       .selection = selection_,
                                                                       .models = models_},
                                                  std::move(o));
        selection_.cardID = cardID_;
    }
    void TearDown() override {
        ingest_.reset();
        qunsetenv("ANTHROPIC_BASE_URL");
        ServiceFixture::TearDown();
        // A named spell left behind would become the base spell of later runners.
        QDir(QDir(Config::configDir()).filePath("spells")).removeRecursively();
    }

    void route(const QString& path, ReplayResponse r) { routes_[path] = std::move(r); }
    QString url(const QString& path) const { return replay_.baseUrl().toString() + path; }
    QList<Block> stored() {
        AppDatabase db(dbPath());
        return blocks(db.fetchCard(cardID_)->bodyJSON);
    }
    std::optional<ArtifactRecord> artifact(const QString& id) {
        AppDatabase db(dbPath());
        return db.fetchArtifact(id);
    }
    void writeSpell(const QString& file, const QString& toml) {
        const QString dir = QDir(Config::configDir()).filePath("spells");
        QDir().mkpath(dir);
        QFile f(QDir(dir).filePath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(toml.toUtf8());
    }
    const test::RecordedRequest* providerRequest() const {
        for (const auto& r : replay_.requests())
            if (r.path == "/v1/messages") return &r;
        return nullptr;
    }

    ReplayServer replay_;
    std::unique_ptr<IngestService> ingest_;
    std::map<QString, ReplayResponse> routes_;
    QString stubDir_;
    QString tempDir_;
    QString cardID_;
    QStringList transcribed_;
    bool transcriptionFails_ = false;
};

TEST_F(IngestServiceTest, APageIsStoredThenSummarisedBySpell) {
    route("/article", ReplayResponse::withStatus(200, "<nav>menu</nav><h1>Caf\xe9</h1><p>Body</p>",
                                                 "text/html; charset=iso-8859-1"));
    route("/v1/messages", ReplayResponse::eventStream(ReplayServer::dataFile("tests/agent/data/anthropic/text_only.sse")));
    writeSpell("page-summarizer.toml", "name = \"Page Summarizer\"\nmodel = \"anthropic/claude-test\"\n");

    awaitTask(ingest_->ingestURL(url("/article")));
    const QList<Block> body = stored();
    ASSERT_EQ(body.size(), 2);
    const Block& page = body[0];
    EXPECT_EQ(page.type, BlockType::UrlIngest);
    EXPECT_EQ(page.data.textValue(), QStringLiteral("# Café\nBody"));
    EXPECT_EQ(page.metadata, (BlockMetadata{{"url", url("/article")}, {"domain", "127.0.0.1"}}));
    const auto row = artifact(*page.artifactID);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->kind, "text/html");
    EXPECT_EQ(row->filename, "127.0.0.1");
    EXPECT_EQ(row->blobPath, "");
    EXPECT_EQ(row->sizeBytes, QStringLiteral("# Café\nBody").toUtf8().size());
    EXPECT_EQ(row->textCache, QStringLiteral("# Café\nBody"));
    EXPECT_EQ(QJsonDocument::fromJson(row->metadataJSON->toUtf8()).object(), (QJsonObject{{"url", url("/article")}}));
    EXPECT_EQ(body[1].type, BlockType::LlmReply);
    EXPECT_TRUE(body[1].data.textValue().startsWith(QStringLiteral("Here is the café list"))) << body[1].data.textValue().toStdString();
    const test::RecordedRequest* asked = providerRequest();
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(QString::fromUtf8(asked->body).contains(QStringLiteral("Summarize the following:\\n\\n# Café\\nBody")))
        << asked->body.toStdString();
    EXPECT_EQ(asked->json()["model"].toString(), "claude-test");

    // A summariser limited to other tools does not run; a failed fetch adds nothing.
    writeSpell("page-summarizer.toml",
               "name = \"Page Summarizer\"\nmodel = \"anthropic/claude-test\"\ntool_allowlist = [\"web.search\"]\n");
    awaitTask(ingest_->ingestURL(url("/article")));
    awaitTask(ingest_->ingestURL(url("/missing")));
    awaitTask(ingest_->ingestURL(QStringLiteral("no scheme/article")));
    const QList<Block> after = stored();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[2].type, BlockType::UrlIngest);
}

TEST_F(IngestServiceTest, PickedImagesFollowThePageInOneSave) {
    route("/a.png", ReplayResponse::withStatus(200, png(2, 3), "image/png"));
    route("/page.html", ReplayResponse::withStatus(200, "<html>", "text/html"));
    ReplayResponse untyped = ReplayResponse::withStatus(200, "not really an image", "");
    untyped.headers.clear();
    route("/raw?x=1", untyped);
    route("/gone.png", ReplayResponse::withStatus(404, png(1, 1), "image/png"));
    route("/caps", ReplayResponse::withStatus(200, png(4, 4), "Image/PNG"));
    route("/inward", ReplayResponse::withStatus(302, "", "text/plain").header("Location", "http://10.0.0.7/x.png"));

    awaitTask(ingest_->ingestURLFetched(url("/post"), QStringLiteral("Page text"),
                                       {url("/a.png"), url("/page.html"), url("/raw?x=1"), url("/gone.png"),
                                        url("/caps"), url("/inward")}));
    const QList<Block> body = stored();
    ASSERT_EQ(body.size(), 4);
    EXPECT_EQ(body[0].type, BlockType::UrlIngest);
    EXPECT_EQ(body[0].data.textValue(), "Page text");
    struct Photo {
        QString filename, width, height, mime;
    };
    const std::vector<Photo> photos{{"a.png", "2", "3", "image/png"}, {"raw", "0", "0", "image/jpeg"}, {"caps", "4", "4", "image/jpeg"}};
    for (size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i].filename.toStdString());
        const Block& b = body[static_cast<qsizetype>(i) + 1];
        EXPECT_EQ(b.type, BlockType::Photo);
        EXPECT_EQ(b.metadata->value("filename"), photos[i].filename);
        EXPECT_EQ(b.metadata->value("width"), photos[i].width);
        EXPECT_EQ(b.metadata->value("height"), photos[i].height);
        const auto row = artifact(*b.artifactID);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->mimeType, photos[i].mime);
        EXPECT_TRUE(QFile::exists(row->blobPath));
    }
    EXPECT_EQ(body[1].metadata->value("sourceURL"), url("/a.png"));
    EXPECT_EQ(artifact(*body[2].artifactID)->width, std::nullopt);
}

// The pictures of a page come one after the other, their files written as they come; their
// rows and blocks are stored only with the page, in one write. While the second picture
// still comes nothing of the ingest is in the notebook; an ingest cut then leaves no row
// (the first picture's file goes), and one that goes on stores the page and its pictures
// together.
TEST_F(IngestServiceTest, ThePicturesOfAPageLandWithItOrNotAtAll) {
    const test::Restore bound(URLIngestor::timeoutMs());
    URLIngestor::timeoutMs() = 1500;  // the slow picture's fetch gives up
    // Blob files are named by their bytes: each round's first picture is one of its own.
    route("/a.png", ReplayResponse::withStatus(200, png(2, 3), "image/png"));
    route("/b.png", ReplayResponse::withStatus(200, png(3, 2), "image/png"));
    ReplayResponse slow = ReplayResponse::withStatus(200, QByteArray(), "image/png");
    slow.framing = ReplayResponse::Framing::chunked;
    slow.chunks = {test::ReplayChunk{png(4, 4).left(16)}};
    slow.holdOpen();
    route("/slow.png", slow);
    const QDir blobs(Config::blobDir());
    const auto files = [&] { return blobs.entryList(QDir::Files).size(); };
    const auto slowAskedFor = [&] {
        int asked = 0;
        for (const auto& r : replay_.requests())
            if (r.path == "/slow.png") ++asked;
        return asked;
    };
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "the ingest cut while the second picture comes" : "the ingest goes on");
        const int askedBefore = slowAskedFor();
        const qsizetype filesBefore = files();
        const qint64 rowsBefore = AppDatabase(dbPath()).countArtifacts();
        const qsizetype blocksBefore = stored().size();
        auto task = ingest_->ingestURLFetched(url("/post"), QStringLiteral("Page text"),
                                              {url(cut ? "/b.png" : "/a.png"), url("/slow.png")});
        ASSERT_TRUE(test::waitUntil([&] { return slowAskedFor() > askedBefore && files() == filesBefore + 1; },
                                    30000))
            << "the first picture's file is written";
        EXPECT_EQ(AppDatabase(dbPath()).countArtifacts(), rowsBefore) << "no row before the page's write";
        EXPECT_EQ(stored().size(), blocksBefore);
        if (cut) {
            ingest_.reset();
            ASSERT_TRUE(test::waitUntil([&] { return files() == filesBefore; }, 30000))
                << "the file no row names goes";
            awaitTask(std::move(task));
            EXPECT_EQ(AppDatabase(dbPath()).countArtifacts(), rowsBefore);
            EXPECT_EQ(stored().size(), blocksBefore);
            continue;
        }
        awaitTask(std::move(task));
        const QList<Block> body = stored();
        ASSERT_EQ(body.size(), 2) << "the page and the one picture that came";
        EXPECT_EQ(body[0].type, BlockType::UrlIngest);
        EXPECT_EQ(body[1].type, BlockType::Photo);
        EXPECT_EQ(AppDatabase(dbPath()).countArtifacts(), 2);
        EXPECT_EQ(files(), 1);
    }
}

TEST_F(IngestServiceTest, VideosBecomeTranscriptsAndFailuresAToast) {
    test::YtDlpScript s;
    s.print = QStringLiteral("printf 'vid\\tTalk\\tChan\\t62\\n'");
    s.subs = QStringLiteral("sleep 0.3; printf 'WEBVTT\\n\\n00:00:01.000 --> 00:00:02.000\\nhello\\n' > \"$out.en.vtt\"");
    test::YtDlpStub stub(stubDir_, s);
    QTimer::singleShot(100, [this] {
        AppDatabase db(dbPath());
        db.editCard(cardID_, [](QList<Block>& l) {
            l << Block{"meanwhile", BlockType::Text, BlockData::text("typed"), std::nullopt, std::nullopt};
        });
    });
    awaitTask(ingest_->ingestURL(QStringLiteral("https://www.youtube.com/watch?v=vid")));
    QList<Block> body = stored();
    ASSERT_EQ(body.size(), 2);
    EXPECT_EQ(body[0].id, "meanwhile");
    EXPECT_EQ(body[1].type, BlockType::Transcript);
    EXPECT_EQ(body[1].data.textValue(), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhello\n");
    EXPECT_EQ(body[1].metadata, (BlockMetadata{{"video_id", "vid"}, {"title", "Talk"}, {"channel", "Chan"},
                                               {"url", "https://www.youtube.com/watch?v=vid"}, {"source", "youtube"},
                                               {"has_timestamps", "true"}}));
    const auto row = artifact(*body[1].artifactID);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->filename, "vid.vtt");
    EXPECT_EQ(row->textCache, "hello");
    EXPECT_FALSE(providerRequest()) << "a video is not summarised";

    // No captions: the audio is transcribed and removed.
    s.subs.clear();
    s.audio = QStringLiteral("printf 'RIFF' > \"${out%.%(ext)s}.wav\"");
    stub.write(s);
    awaitTask(ingest_->ingestURL(QStringLiteral("https://youtu.be/vid")));
    body = stored();
    ASSERT_EQ(body.size(), 3);
    EXPECT_EQ(body[2].data.textValue(), "spoken words");
    EXPECT_EQ(body[2].metadata->value("has_timestamps"), "false");
    ASSERT_EQ(transcribed_.size(), 1);
    EXPECT_FALSE(QFile::exists(transcribed_[0]));

    transcriptionFails_ = true;
    awaitTask(ingest_->ingestURL(QStringLiteral("https://youtu.be/vid")));
    EXPECT_EQ(toasts_.last(), "YouTube ingest failed: Whisper transcription failed: model missing");
    EXPECT_FALSE(QFile::exists(transcribed_.last()));
    EXPECT_EQ(stored().size(), 3);

    s.audio.clear();
    stub.write(s);
    awaitTask(ingest_->ingestURL(QStringLiteral("https://youtu.be/vid")));
    EXPECT_EQ(toasts_.last(), "YouTube ingest failed: No captions or audio found for this video.");
    EXPECT_EQ(stored().size(), 3);
    EXPECT_TRUE(QDir(tempDir_).isEmpty());
}

TEST_F(IngestServiceTest, WithoutTheDownloaderAVideoLinkIsStoredAsPageText) {
    QString page = QStringLiteral("<p>");
    page += QString(25000, u'x');
    page += QStringLiteral("</p>");
    // The replay server stands in for the video site: the test resolver gives the name
    // this machine, where the fixture's guard lets the replay server's port through.
    const QString link = QStringLiteral("http://loopback.youtube.com:%1/watch?v=abc").arg(replay_.port());
    route(QStringLiteral("/watch?v=abc"), ReplayResponse::withStatus(200, page.toUtf8(), "text/html"));
    ASSERT_TRUE(IngestService::isYouTubeURL(link));
    awaitTask(ingest_->ingestURL(link));
    const QList<Block> body = stored();
    ASSERT_EQ(body.size(), 4);
    EXPECT_EQ(body[0].type, BlockType::UrlIngest);
    EXPECT_EQ(body[0].data.textValue(), "");
    EXPECT_EQ(body[0].artifactID, std::nullopt);
    EXPECT_EQ(body[0].metadata->value("domain"), "loopback.youtube.com");
    EXPECT_EQ(body[1].data.textValue().size(), 10000);
    EXPECT_EQ(body[2].data.textValue().size(), 10000);
    EXPECT_EQ(body[3].data.textValue().size(), 5000);
    EXPECT_FALSE(toasts_.last().has_value());
}

// A page that cannot be fetched stores nothing and gives the fetch's reason, for the sheet
// to show; a stored page, a missing card or address, and a failed video (its own toast)
// give none.
TEST_F(IngestServiceTest, APageThatCannotBeFetchedSaysWhy) {
    route("/article", ReplayResponse::withStatus(200, "<p>Words</p>", "text/html"));
    route("/watch?v=gone", ReplayResponse::withStatus(404, "no", "text/plain"));
    struct Case {
        QString link;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {url("/missing"), "Network error: non-2xx response"},
        {"https://no-such-host.invalid/page", "Network error: could not resolve the host no-such-host.invalid"},
        // Without the downloader a video link is fetched as a page.
        {QStringLiteral("http://loopback.youtube.com:%1/watch?v=gone").arg(replay_.port()),
         "Network error: non-2xx response"},
        {url("/article"), std::nullopt},
        {QStringLiteral("no scheme/article"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        EXPECT_EQ(awaitTask(ingest_->ingestURL(c.link)), c.failure);
    }
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().data.textValue(), "Words");
    EXPECT_FALSE(toasts_.last().has_value());

    test::YtDlpStub stub(stubDir_, test::YtDlpScript());
    EXPECT_EQ(awaitTask(ingest_->ingestURL(QStringLiteral("https://loopback.youtube.com/watch?v=abc"))), std::nullopt);
    EXPECT_TRUE(toasts_.last()->startsWith("YouTube ingest failed: ")) << "said by its toast";
    selection_.cardID.reset();
    EXPECT_EQ(awaitTask(ingest_->ingestURL(url("/missing"))), std::nullopt);
}

// Pages, pictures and videos whose addresses lead to this machine: nothing is asked of
// the loopback service behind them, nothing is stored, and the store goes on working.
TEST_F(IngestServiceTest, AddressesLeadingToThisMachineAreNeverFetched) {
    ReplayServer secret;  // loopback, on a port the fixture's guard does not permit
    secret.setHandler([](const test::RecordedRequest&) { return ReplayResponse::withStatus(200, "secret", "text/html"); });
    const QByteArray inside = secret.baseUrl().toString().toUtf8() + "/secret";
    const QString port = QString::number(secret.port());
    route("/to-loopback", ReplayResponse::withStatus(302, "", "text/plain").header("Location", inside));
    route("/to-v6", ReplayResponse::withStatus(301, "", "text/plain").header("Location", "http://[::1]:" + port.toUtf8() + "/secret"));
    route("/to-name", ReplayResponse::withStatus(307, "", "text/plain").header("Location", "http://loopback.test:" + port.toUtf8() + "/secret"));
    test::YtDlpStub stub(stubDir_, test::YtDlpScript());

    for (int round = 0; round < 3; ++round) {
        for (const QString& link : {QString::fromUtf8(inside), "http://loopback.test:" + port + "/secret",
                                    "http://mixed.test:" + port + "/secret", url("/to-loopback"), url("/to-v6"),
                                    url("/to-name"), QStringLiteral("https://no-such-host.invalid/page")}) {
            SCOPED_TRACE(link.toStdString());
            awaitTask(ingest_->ingestURL(link));
            awaitTask(ingest_->ingestURLFetched(url("/post"), QStringLiteral("text"), {link}));
        }
    }
    const QList<Block> body = stored();
    ASSERT_EQ(body.size(), 21) << "one page block per ingestURLFetched, no picture";
    for (const Block& b : body) EXPECT_EQ(b.type, BlockType::UrlIngest);
    EXPECT_TRUE(secret.requests().isEmpty()) << "a refused address was asked";

    // A video link whose YouTube name resolves to this machine never starts yt-dlp.
    awaitTask(ingest_->ingestURL(QStringLiteral("https://loopback.youtube.com/watch?v=abc")));
    EXPECT_EQ(toasts_.last(), "YouTube ingest failed: YouTube fetch failed: refused: loopback addresses are not allowed");
    EXPECT_TRUE(stub.runs().isEmpty());
    EXPECT_EQ(stored().size(), 21);
}

// A page's ingest as the program's end names it: by the address as typed, less a password,
// and cut with "…" when longer than 80 characters.
TEST(IngestServiceLinks, AnIngestUnderWayIsNamedByItsAddress) {
    const QString longPath = QString(100, QLatin1Char('p'));
    const std::pair<QString, QString> cases[] = {
        {"https://example.com/article?id=7", "the ingest of https://example.com/article?id=7"},
        {"https://ann:secret@example.com/a", "the ingest of https://ann@example.com/a"},
        {"https://example.com/" + longPath,
         "the ingest of " + ("https://example.com/" + longPath).left(79) + QChar(0x2026)},
    };
    for (const auto& [address, name] : cases) {
        SCOPED_TRACE(address.toStdString());
        UserWrites::Entry entry = IngestService::ingestUnderWay(address);
        EXPECT_EQ(UserWrites::underWay(), QStringList{name});
        entry.leave();
        EXPECT_TRUE(UserWrites::underWay().isEmpty());
    }
}

TEST(IngestServiceLinks, RecognisesVideoLinks) {
    for (const auto& [text, video] : std::vector<std::pair<QString, bool>>{
             {"https://www.youtube.com/watch?v=x", true},
             {"https://m.youtube.com/watch?v=x", true},
             {"https://youtu.be/x", true},
             {"https://www.youtube.com/shorts/x", false},
             {"https://www.YouTube.com/watch?v=x", true},
             {"https://example.com/", false},
             // By the parsed host name, not by what the text contains.
             {"https://example.com/?next=youtube.com/watch?v=x", false},
             {"http://127.0.0.1:8080/watch?v=x#youtube.com/watch", false},
             {"https://youtube.com.evil.example/watch?v=x", false},
             {"https://evil.example/youtu.be/x", false},
             {"https://youtu.be/", false},
         }) {
        EXPECT_EQ(IngestService::isYouTubeURL(text), video) << text.toStdString();
    }
    EXPECT_EQ(IngestService::webImageMetadata(QUrl("https://cdn.png.example/x"), {}).mimeType, "image/png");
    EXPECT_EQ(IngestService::webImageMetadata(QUrl("https://example.com/download"), {}).mimeType, "image/jpeg");
}

// A PNG chunk: length, type, data and CRC.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    auto bigEndian = [](quint32 v) {
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
        return out;
    };
    const QByteArray body = type + data;
    const auto crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    return bigEndian(quint32(data.size())) + body + bigEndian(crc);
}

// A PNG that says it is `width` x `height` RGBA pixels but holds the first row alone.
QByteArray pngHead(quint32 width, quint32 height) {
    QByteArray ihdr;
    for (const quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += char((v >> shift) & 0xff);
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
    QByteArray row(qsizetype(1 + 4 * width), '\0');
    QByteArray packed(qsizetype(compressBound(uLong(row.size()))), Qt::Uninitialized);
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(row.constData()),
             uLong(row.size()));
    packed.truncate(qsizetype(packedSize));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", packed) +
           pngChunk("IEND", {});
}

// A picture's size is read from the header of its stored file (a blob's name has no
// suffix): a whole picture, and one too large to be decoded here (past the reader's
// allocation limit) whose header still tells its size; bytes that are no picture have
// none.
TEST(IngestServiceLinks, APictureSizeComesFromItsHeader) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<qint64> width;
        std::optional<qint64> height;
    };
    const std::vector<Case> cases{
        {"a small picture", png(37, 21), 37, 21},
        {"a picture too large to decode here", pngHead(30'000, 20'000), 30'000, 20'000},
        {"junk", "junk", std::nullopt, std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::number(qHash(QByteArray(c.name))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        const IngestService::WebImageMetadata meta =
            IngestService::webImageMetadata(QUrl("https://img.example/photo.PNG?size=2"), path);
        EXPECT_EQ(meta.mimeType, "image/png");
        EXPECT_EQ(meta.width, c.width);
        EXPECT_EQ(meta.height, c.height);
    }
}

}  // namespace
}  // namespace qn
