// The desktop program itself (its typist, tests/ui/app/desktop_typing_app.cpp) ended by a
// signal while work the user asked for is under way: a page's ingest and a transcription
// are finished within the end's wait, or named on standard error with status 1; an
// imported document whose formatting the end cut is formatted when its card opens in a
// later run, and an empty formatting answer leaves its text shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "blocks/Block.h"
#include "config/Config.h"
#include "store/AppDatabase.h"
#include "support/ReplayServer.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

using test::waitUntil;

// A page server on 127.0.0.1 that holds every request until answer(): a page that takes
// as long as the test wants. Answers on the test's thread (its event loop must turn).
class HeldPageServer {
public:
    HeldPageServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                    socket->setProperty("request", request);
                    if (!request.contains("\r\n\r\n") || held_.contains(socket)) return;
                    held_.append(socket);
                    if (page_) send(socket);
                });
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }
    quint16 port() const { return server_.serverPort(); }
    int requests() const { return static_cast<int>(held_.size()); }
    // Answers the requests held and every later one with `html`.
    void answer(const QByteArray& html) {
        page_ = html;
        for (QTcpSocket* socket : std::as_const(held_)) send(socket);
    }

private:
    void send(QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(page_->size()) + "\r\nConnection: close\r\n\r\n" + *page_);
        socket->disconnectFromHost();
    }
    QTcpServer server_;
    QList<QTcpSocket*> held_;
    std::optional<QByteArray> page_;
};

// Every block of the notebook's live cards.
QList<Block> storedBlocks(const QString& dbPath) {
    QList<Block> all;
    for (const CardRecord& c : AppDatabase(dbPath).fetchRecentCards(20)) all += blocks(c.bodyJSON);
    return all;
}

QList<Block> blocksOfType(const QString& dbPath, BlockType type) {
    QList<Block> found;
    for (const Block& b : storedBlocks(dbPath))
        if (b.type == type) found << b;
    return found;
}

QString meta(const Block& b, const QString& key) {
    return b.metadata ? b.metadata->value(key) : QString();
}

class DesktopWorkAtTheEnd : public ::testing::Test {
protected:
    void SetUp() override { freshHome(); }
    void TearDown() override { endProcess(); }
    void endProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // A new home, notebook and configuration for the next run (the process before it ended).
    void freshHome() {
        endProcess();
        home_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(home_->isValid());
    }
    QString dbPath() const { return home_->filePath("data/db.sqlite"); }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_->path());
        env.insert("XDG_CONFIG_HOME", home_->filePath(".config"));
        env.insert("XDG_DATA_HOME", home_->filePath(".local/share"));
        env.insert("QN_DATA_DIR", home_->filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    // Starts the typist on its new card; false unless it said "ready".
    bool startTypist(const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(QN_DESKTOP_TYPING_APP), {});
        return lineStartsWith("ready");
    }
    // The typist's next line starts with `want`.
    bool lineStartsWith(const QByteArray& want) {
        if (!waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; },
                       60000))
            return false;
        return process_.readLine().startsWith(want);
    }
    void signalProgram() { ASSERT_EQ(::kill(static_cast<pid_t>(programPid()), SIGTERM), 0); }
    virtual qint64 programPid() { return process_.processId(); }
    // Waits for the program's end (the test's servers answering meanwhile).
    bool ended() {
        return waitUntil([&] { return process_.state() == QProcess::NotRunning; }, 90000);
    }
    QString standardError() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

    std::unique_ptr<QTemporaryDir> home_;
    QProcess process_;
};

// Ingest URL of a slow page, with and without the page's images, and SIGTERM once the page
// was asked for: a page that comes within the end's wait is stored and the status is 0; one
// that does not come is named ("the ingest of <address>") with status 1 and nothing stored.
TEST_F(DesktopWorkAtTheEnd, AnIngestUnderWayIsFinishedOrNamed) {
    struct Case {
        const char* line;  // the typist's command
        bool pageComes;
    };
    const Case cases[] = {{"ingest", true}, {"ingest-text", true}, {"ingest", false}, {"ingest-text", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.pageComes ? ", the page comes" : ", the page never comes"));
        freshHome();
        HeldPageServer pages;
        QProcessEnvironment env = environment();
        env.insert("QN_TEST_LOOPBACK_PORT", QString::number(pages.port()));
        // The end waits long enough for a loaded machine to store the page (a minute), or
        // half a second for a page that never comes.
        env.insert("QN_TEST_SIGNAL_WAIT_MS", c.pageComes ? "60000" : "500");
        env.insert("QN_TEST_SIGNAL_WATCHDOG_MS", "80000");
        ASSERT_TRUE(startTypist(env)) << standardError().toStdString();
        const QString address = pages.url("/slow-article");
        process_.write(QByteArray(c.line) + ' ' + address.toUtf8() + '\n');
        ASSERT_TRUE(lineStartsWith("started"));
        ASSERT_TRUE(waitUntil([&] { return pages.requests() > 0; }, 60000)) << "the page is asked for";
        signalProgram();
        if (c.pageComes) pages.answer("<html><body><p>Words that came slowly.</p></body></html>");
        ASSERT_TRUE(ended());
        const QString err = standardError();
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        const QList<Block> pagesStored = blocksOfType(dbPath(), BlockType::UrlIngest);
        if (c.pageComes) {
            EXPECT_EQ(process_.exitCode(), 0) << err.toStdString();
            EXPECT_FALSE(err.contains("not finished")) << err.toStdString();
            ASSERT_EQ(pagesStored.size(), 1);
            EXPECT_TRUE(pagesStored[0].data.textValue().contains("Words that came slowly."))
                << "stored before the end";
            EXPECT_EQ(meta(pagesStored[0], "url"), address);
        } else {
            EXPECT_EQ(process_.exitCode(), 1) << err.toStdString();
            EXPECT_TRUE(
                err.contains(QRegularExpression("^orvex-note: ending with .*the ingest of " +
                                                    QRegularExpression::escape(address) + ".* not finished",
                                                QRegularExpression::MultilineOption)))
                << err.toStdString();
            EXPECT_TRUE(pagesStored.isEmpty());
        }
    }
}

// Ingest URL of a page that never comes, then the File menu's Quit (Ctrl+Q) or SIGTERM
// while it is fetched: the end waits for the ingest, and when the fetch gives up the
// failure is said, never passed over as if the page had landed. Quit's alert names it
// and the window stays until the user chooses; the signal's end says it on standard
// error, with status 1. Nothing is stored either way.
TEST_F(DesktopWorkAtTheEnd, AnIngestTheEndWaitsForThatFailsIsSaid) {
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "Quit");
        freshHome();
        HeldPageServer pages;
        QProcessEnvironment env = environment();
        env.insert("QN_TEST_LOOPBACK_PORT", QString::number(pages.port()));
        env.insert("QN_TEST_FETCH_TIMEOUT_MS", "2000");
        env.insert("QN_TEST_SIGNAL_WAIT_MS", "60000");
        env.insert("QN_TEST_SIGNAL_WATCHDOG_MS", "80000");
        ASSERT_TRUE(startTypist(env)) << standardError().toStdString();
        const QString address = pages.url("/never");
        process_.write("ingest-text " + address.toUtf8() + '\n');
        ASSERT_TRUE(lineStartsWith("started"));
        ASSERT_TRUE(waitUntil([&] { return pages.requests() > 0; }, 60000)) << "the page is asked for";
        const QString failed = "The ingest of " + address + " couldn't be finished: ";
        if (!signal) {
            process_.write("alert\nquit\n");
            // What the alert says, until it names the failure.
            QByteArray said;
            while (!said.contains(failed.toUtf8())) {
                ASSERT_TRUE(waitUntil([&] { return process_.canReadLine(); }, 60000))
                    << "the alert names the failure; last: " << said.toStdString();
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("alert ")) said = line;
            }
            EXPECT_EQ(process_.state(), QProcess::Running) << "the window stays until the user chooses";
            process_.write("alert-quit\n");
            ASSERT_TRUE(ended());
            EXPECT_EQ(process_.exitCode(), 0) << "the user chose to quit";
        } else {
            signalProgram();
            ASSERT_TRUE(ended());
            const QString err = standardError();
            EXPECT_EQ(process_.exitCode(), 1) << err.toStdString();
            EXPECT_TRUE(err.contains(QRegularExpression("^orvex-note: ending after the ingest of " +
                                                            QRegularExpression::escape(address) + " failed \\(",
                                                        QRegularExpression::MultilineOption)))
                << err.toStdString();
        }
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(blocksOfType(dbPath(), BlockType::UrlIngest).isEmpty());
    }
}

// A short recording of speech, imported as audio, its Transcribe button pressed, then
// SIGTERM: the transcription is finished and its transcript stored (status 0). When it
// cannot finish (its audio file a pipe nothing ever writes to, as a read that never ends)
// the end names it ("the transcription of the 3.1s recording") with status 1.
TEST_F(DesktopWorkAtTheEnd, ATranscriptionUnderWayIsFinishedOrNamed) {
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString spoken = files.filePath("spoken.wav");
    const QString speech = files.filePath("speech.wav");
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-v", "en-us+klatt", "-s", "175", "-w", spoken,
                                              "hello world this is a test of the notes we keep every day"}),
              0);
    ASSERT_EQ(QProcess::execute("sox", {"-q", spoken, "-r", "16000", "-c", "1", speech, "pad", "0.5", "0.5"}),
              0);
    for (const bool finishes : {true, false}) {
        SCOPED_TRACE(finishes ? "it finishes" : "it cannot finish");
        freshHome();
        QProcessEnvironment env = environment();
        env.insert("LC_ALL", "C.UTF-8");  // an English recogniser
        env.insert("QN_TEST_SIGNAL_WAIT_MS", finishes ? "60000" : "500");
        env.insert("QN_TEST_SIGNAL_WATCHDOG_MS", "80000");
        ASSERT_TRUE(startTypist(env)) << standardError().toStdString();
        process_.write("audio " + speech.toUtf8() + '\n');
        ASSERT_TRUE(lineStartsWith("started"));
        ASSERT_TRUE(waitUntil([&] { return blocksOfType(dbPath(), BlockType::Audio).size() == 1; }, 60000));
        const Block audio = blocksOfType(dbPath(), BlockType::Audio).first();
        if (!finishes) {
            const std::optional<ArtifactRecord> artifact =
                AppDatabase(dbPath()).fetchArtifact(*audio.artifactID);
            ASSERT_TRUE(artifact);
            ASSERT_TRUE(QFile::remove(artifact->blobPath));
            ASSERT_EQ(::mkfifo(QFile::encodeName(artifact->blobPath).constData(), 0600), 0);
        }
        process_.write("transcribe\n");
        ASSERT_TRUE(lineStartsWith("transcribing"));
        signalProgram();
        ASSERT_TRUE(ended());
        const QString err = standardError();
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        const QList<Block> transcripts = blocksOfType(dbPath(), BlockType::Transcript);
        if (finishes) {
            EXPECT_EQ(process_.exitCode(), 0) << err.toStdString();
            EXPECT_FALSE(err.contains("not finished")) << err.toStdString();
            ASSERT_EQ(transcripts.size(), 1);
            EXPECT_EQ(meta(transcripts[0], "source_block_id"), audio.id);
            EXPECT_TRUE(transcripts[0].data.textValue().contains("hello"))
                << transcripts[0].data.textValue().toStdString();
        } else {
            EXPECT_EQ(process_.exitCode(), 1) << err.toStdString();
            const QString name = QStringLiteral("the transcription of the %1s recording")
                                     .arg(meta(audio, "duration_s").toDouble(), 0, 'f', 1);
            EXPECT_TRUE(err.contains(QRegularExpression(
                "^orvex-note: ending with .*" + QRegularExpression::escape(name) + ".* not finished",
                QRegularExpression::MultilineOption)))
                << err.toStdString();
            EXPECT_TRUE(transcripts.isEmpty());
        }
    }
}

// The same typist with an Anthropic key in a keyring of its own (a session of its own:
// scripts/with-services.sh) and the model's address on the tests' replay server.
class DesktopFormatting : public DesktopWorkAtTheEnd {
protected:
    void SetUp() override {
        DesktopWorkAtTheEnd::SetUp();
        ASSERT_TRUE(model_.isListening());
        model_.setHandler([this](const test::RecordedRequest& r) {
            if (r.method == "POST" && r.path.startsWith("/v1/messages") &&
                r.body.contains("Reformat the following"))
                return answer_(r);
            return test::ReplayResponse::withStatus(404, "{}");
        });
    }
    // Starts the typist in its session; QN_TEST_OPEN_CARD opens that card instead of a new one.
    bool startInSession(const std::optional<QString>& openCard = std::nullopt) {
        QProcessEnvironment env = environment();
        env.remove("QN_IN_SERVICES");  // a session of its own, not the test run's
        env.insert("ANTHROPIC_BASE_URL", model_.baseUrl().toString());
        env.insert("QN_TYPIST", QStringLiteral(QN_DESKTOP_TYPING_APP));
        env.insert("QN_PID_FILE", home_->filePath("typist.pid"));
        env.insert("QN_KEY", "sk-ant-test-0123456789abcdef");
        env.insert("QN_SERVICE", Config::defaultKeychainService);
        if (openCard) env.insert("QN_TEST_OPEN_CARD", *openCard);
        QFile::remove(home_->filePath("typist.pid"));
        const QString script =
            "printf %s \"$QN_KEY\" | secret-tool store --label='orvex-note anthropic' xdg:schema "
            "org.qt.keychain "
            "user anthropic server \"$QN_SERVICE\" type plaintext || exit 9\n"
            "echo $$ > \"$QN_PID_FILE\"\nexec \"$QN_TYPIST\"\n";
        process_.setProcessEnvironment(env);
        process_.start("bash", {test::sourcePath("scripts/with-services.sh"), "bash", "-c", script});
        return lineStartsWith("ready");
    }
    qint64 programPid() override {
        QFile f(home_->filePath("typist.pid"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : -1;
    }
    int formatRequests() const {
        int n = 0;
        for (const test::RecordedRequest& r : model_.requests())
            n += r.body.contains("Reformat the following") ? 1 : 0;
        return n;
    }
    // The imported document's block, once stored.
    std::optional<Block> document() const {
        const QList<Block> found = blocksOfType(dbPath(), BlockType::FileImport);
        if (found.isEmpty()) return std::nullopt;
        return found.first();
    }
    QString writeDocument() const {
        const QString path = home_->filePath("minutes.md");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write("Minutes of the meeting\nWe agreed on the plan.\n");
        return path;
    }

    test::ReplayServer model_;
    std::function<test::ReplayResponse(const test::RecordedRequest&)> answer_;
};

// The end comes while the model formats an imported document: the block is stored and left
// "pending" (its row hides the text). At the next start, opening its card asks the model
// again, and its answer is stored.
TEST_F(DesktopFormatting, FormattingCutByAnEndIsDoneWhenTheCardOpensAgain) {
    answer_ = [](const test::RecordedRequest&) {
        return test::ReplayResponse::eventStream("event: ping\ndata: {\"type\": \"ping\"}\n\n").holdOpen();
    };
    ASSERT_TRUE(startInSession()) << standardError().toStdString();
    // A text of the card's own: the card opens on it in the next run.
    process_.write("type Notes of the day\n");
    ASSERT_TRUE(lineStartsWith("typed"));
    const QString path = writeDocument();
    process_.write("import " + path.toUtf8() + '\n');
    ASSERT_TRUE(lineStartsWith("started"));
    ASSERT_TRUE(waitUntil([&] { return formatRequests() == 1; }, 60000)) << "the formatting is asked for";
    signalProgram();
    ASSERT_TRUE(ended());
    EXPECT_EQ(process_.exitCode(), 0) << standardError().toStdString();
    std::optional<Block> stored = document();
    ASSERT_TRUE(stored);
    EXPECT_EQ(meta(*stored, "format_status"), "pending") << "the end cut the formatting";

    const QString cardID = AppDatabase(dbPath()).fetchRecentCards(1).first().id;
    answer_ = [](const test::RecordedRequest&) {
        return test::ReplayResponse::eventStream(
            test::ReplayServer::dataFile("tests/agent/data/anthropic/text_only.sse"), 64);
    };
    ASSERT_TRUE(startInSession(cardID)) << standardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return document() && meta(*document(), "format_status") == "done"; }, 60000))
        << "formatted once its card opened";
    EXPECT_EQ(formatRequests(), 2);
    for (const test::RecordedRequest& r : model_.requests()) {
        if (r.body.contains("Reformat the following")) {
            EXPECT_TRUE(r.body.contains("We agreed on the plan.")) << "the document's own text";
        }
    }
    EXPECT_TRUE(meta(*document(), "formatted_md").startsWith(QString::fromUtf8("Here is the café list")));
    EXPECT_EQ(document()->data.textValue(), stored->data.textValue());
    signalProgram();
    ASSERT_TRUE(ended());
    EXPECT_EQ(process_.exitCode(), 0) << standardError().toStdString();
}

// A model that answers the formatting with no text: the block leaves "pending" (as "error",
// its raw text shown), and no formatted version is stored.
TEST_F(DesktopFormatting, AnEmptyFormattingAnswerLeavesTheTextShown) {
    answer_ = [](const test::RecordedRequest&) {
        return test::ReplayResponse::eventStream(
            "event: message_start\ndata: "
            "{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\","
            "\"role\":\"assistant\",\"content\":[],\"model\":\"claude-haiku-4-5-20251001\",\"stop_reason\":"
            "null,"
            "\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n\n"
            "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
            "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
            "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
            "event: message_delta\ndata: "
            "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
            "\"usage\":{\"output_tokens\":1}}\n\n"
            "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
    };
    ASSERT_TRUE(startInSession()) << standardError().toStdString();
    process_.write("import " + writeDocument().toUtf8() + '\n');
    ASSERT_TRUE(lineStartsWith("started"));
    ASSERT_TRUE(
        waitUntil([&] { return document() && meta(*document(), "format_status") != "pending"; }, 60000))
        << "the answer came";
    EXPECT_EQ(formatRequests(), 1);
    EXPECT_EQ(meta(*document(), "format_status"), "error");
    EXPECT_FALSE(document()->metadata->contains("formatted_md"));
    signalProgram();
    ASSERT_TRUE(ended());
    EXPECT_EQ(process_.exitCode(), 0) << standardError().toStdString();
}

}  // namespace
}  // namespace qn
