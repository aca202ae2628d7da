// The program itself in its headless MCP server mode, as a child process: what it
// writes, what it survives, where it keeps its data and what a kill leaves behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/store/DatabaseOpener.h"
#include "maps/NmeaFeed.h"
#include "config/McpServerList.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"
#include "support/ChildEnvironment.h"
#include "support/HostileServer.h"
#include "support/NotebookLock.h"
#include "support/ReadBack.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

constexpr int kStartMs = 60000;  // a sanitizer build on a busy machine starts slowly

QByteArray request(int id, const QString& method, const QJsonObject& params = {}) {
    QJsonObject r{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.isEmpty()) r.insert("params", params);
    return QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray call(int id, const QString& tool, const QJsonObject& args) {
    return request(id, "tools/call", QJsonObject{{"name", tool}, {"arguments", args}});
}

QString toolText(const QJsonObject& reply) {
    return reply.value("result").toObject().value("content").toArray().at(0).toObject().value("text").toString();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class HeadlessProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        home_ = root_.filePath("home");
        data_ = root_.filePath("data");
        QDir().mkpath(home_ + "/.config");
        QDir().mkpath(data_);
    }

    QProcessEnvironment environment() const { return test::childEnvironment(home_, data_); }

    void start(QProcess& p, const QStringList& args, const QProcessEnvironment& env) {
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QN_ORVEX_NOTE_BIN), args);
        ASSERT_TRUE(p.waitForStarted(kStartMs));
    }

    // Writes `input`, closes standard input and waits for the end.
    void runToEnd(QProcess& p, const QByteArray& input) {
        qsizetype written = 0;
        while (written < input.size()) {
            const qint64 n = p.write(input.constData() + written, std::min<qsizetype>(input.size() - written, 1 << 20));
            ASSERT_GT(n, 0);
            written += n;
            p.waitForBytesWritten(kStartMs);
        }
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(kStartMs * 2)) << p.readAllStandardError().toStdString();
    }

    // The next reply line (waits for it).
    QJsonObject nextReply(QProcess& p) {
        while (!p.canReadLine()) {
            if (!p.waitForReadyRead(kStartMs)) {
                ADD_FAILURE() << "no reply; stderr: " << p.readAllStandardError().toStdString();
                return {};
            }
        }
        return QJsonDocument::fromJson(p.readLine()).object();
    }

    static QList<QJsonObject> lines(const QByteArray& out) {
        QList<QJsonObject> replies;
        for (const QByteArray& line : out.split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            EXPECT_TRUE(doc.isObject()) << line.left(200).constData();
            replies.append(doc.object());
        }
        return replies;
    }

    QTemporaryDir root_;
    QString home_;
    QString data_;
};

TEST_F(HeadlessProcess, InputEndingAtOnceBootsReportsAndExitsCleanly) {
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    runToEnd(p, {});
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains("[mcp-serve] QN_DATA_DIR=" + data_ + "\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("[mcp-serve] booted — 43 tools registered\n")) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(data_ + "/db.sqlite"));
}

// The credential load that follows the first reply talks to the Secret Service; an end
// of input while it is in flight must end the program at once, not after the keychain's
// 30-second time-out.
TEST_F(HeadlessProcess, EndOfInputDuringTheCredentialLoadExitsWithoutWaitingOutTheKeychain) {
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    QElapsedTimer sinceEnd;
    p.write(request(1, "ping"));
    p.closeWriteChannel();
    sinceEnd.start();
    ASSERT_TRUE(p.waitForFinished(kStartMs)) << p.readAllStandardError().toStdString();
    EXPECT_LT(sinceEnd.elapsed(), 20000) << "the exit waited for the keychain's time-out";
    EXPECT_EQ(p.exitCode(), 0);
    const QList<QJsonObject> replies = lines(p.readAllStandardOutput());
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.at(0).value("result").toObject(), QJsonObject());
}

TEST_F(HeadlessProcess, KeepsServingThroughBadInputAndAnInputCutMidLine) {
    QByteArray input;
    input += "\n   \nhello\n[1,2]\n{\"jsonrpc\":\"2.0\",\"method\":\"nope\"}\n";
    input += "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"nope\"}\n";
    input += "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\"}\n";
    input += "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"card.create\",\"arguments\":\"x\"}}\n";
    input += "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"card.read\"}}\n";
    input += QByteArray(10 * 1024 * 1024, 'x') + '\n';
    input += "{\"id\":\"" + QByteArray(10 * 1024 * 1024, 'y') + "\",\"method\":\"nope\"}\n";
    input += request(4, "tools/list");
    input += "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/li";
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    runToEnd(p, input);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QList<QJsonObject> replies = lines(p.readAllStandardOutput());
    ASSERT_EQ(replies.size(), 6);
    EXPECT_TRUE(replies[0].value("id").isNull());
    EXPECT_EQ(replies[0].value("error").toObject().value("code").toInt(), -32601);
    EXPECT_TRUE(toolText(replies[1]).startsWith("Unknown tool: "));
    EXPECT_TRUE(replies[1].value("result").toObject().value("isError").toBool());
    // Arguments that are not an object count as none: a card with default fields.
    EXPECT_EQ(replies[2].value("id").toInt(), 2);
    EXPECT_FALSE(replies[2].value("result").toObject().value("isError").toBool()) << toolText(replies[2]).toStdString();
    EXPECT_TRUE(replies[3].value("result").toObject().value("isError").toBool());
    EXPECT_TRUE(toolText(replies[3]).contains("missing argument")) << toolText(replies[3]).toStdString();
    EXPECT_EQ(replies[4].value("id").toString().size(), 10 * 1024 * 1024);
    EXPECT_EQ(replies[5].value("id").toInt(), 4);
    EXPECT_EQ(replies[5].value("result").toObject().value("tools").toArray().size(), 43);
}

// What a client sends in one go: a request it cancels while the request still waits is
// not run and not answered; a ping is answered; ids too large for a double come back as
// written.
TEST_F(HeadlessProcess, ACancelledWaitingRequestIsDroppedAndPingsAreAnswered) {
    QByteArray input = call(1, "card.create", {{"title", "Kept"}, {"text", ""}});
    input += R"({"jsonrpc":"2.0","id":18446744073709551617,"method":"tools/call","params":{"name":"card.create","arguments":{"title":"Cancelled"}}})"
             "\n";
    input += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":18446744073709551617,"reason":"user"}})"
             "\n";
    input += R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})" "\n";
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    runToEnd(p, input);
    ASSERT_EQ(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    const QList<QByteArray> replyLines = out.trimmed().split('\n');
    ASSERT_EQ(replyLines.size(), 2) << out.constData();
    EXPECT_TRUE(replyLines[0].contains(R"("id":1,)")) << replyLines[0].constData();
    EXPECT_EQ(replyLines[1], QByteArray(R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"));

    AppDatabase db(data_ + "/db.sqlite");
    QStringList titles;
    for (const CardRecord& card : db.fetchRecentCards(10)) titles << card.title;
    EXPECT_TRUE(titles.contains("Kept"));
    EXPECT_FALSE(titles.contains("Cancelled"));
}

// A tool call that waits (here the location request, until the position source sends a
// fix) holds back no other request: the ping sent after it is answered first, and the
// waiting call is answered once its fix arrives.
TEST_F(HeadlessProcess, AWaitingToolCallHoldsBackNoOtherRequest) {
    test::NmeaFeed feed;
    QProcessEnvironment env = environment();
    env.insert("QN_NMEA_SOURCE", QString::fromLatin1(feed.source()));
    env.insert("QN_GEOCODER_URL", "http://127.0.0.1:9");  // the address lookup fails at once, on this machine
    QProcess p;
    start(p, {"--mcp-serve"}, env);
    p.write(call(1, "app.current_location", {}));
    ASSERT_TRUE(test::waitUntil([&] { return feed.connected(); }, kStartMs)) << p.readAllStandardError().toStdString();
    p.write(request(2, "ping"));
    p.write(call(3, "card.create", {{"title", "Meanwhile"}}));
    const QJsonObject ping = nextReply(p);
    EXPECT_EQ(ping.value("id").toInt(), 2) << QJsonDocument(ping).toJson().constData();
    const QJsonObject created = nextReply(p);
    EXPECT_EQ(created.value("id").toInt(), 3);
    EXPECT_FALSE(created.value("result").toObject().value("isError").toBool()) << toolText(created).toStdString();

    for (int s = 0; s < 4; ++s) feed.send(test::rmc(30 + s));
    for (const auto& client : feed.clients) {
        if (client) client->flush();
    }
    const QJsonObject located = nextReply(p);
    EXPECT_EQ(located.value("id").toInt(), 1);
    EXPECT_TRUE(toolText(located).contains("\"lat\":48.117")) << toolText(located).toStdString();
    runToEnd(p, {});
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(HeadlessProcess, AnsweredChangesSurviveAKill) {
    QString cardID;
    {
        QProcess p;
        start(p, {"--mcp-serve"}, environment());
        p.write(call(1, "card.create", {{"title", "Kill test"}, {"text", "first words"}}));
        const QJsonObject created = nextReply(p);
        cardID = QJsonDocument::fromJson(toolText(created).toUtf8()).object().value("id").toString();
        ASSERT_FALSE(cardID.isEmpty()) << toolText(created).toStdString();
        p.write(call(2, "card.append_text", {{"card_id", cardID}, {"text", "walrus appended"}}));
        const QJsonObject appended = nextReply(p);
        ASSERT_FALSE(appended.value("result").toObject().value("isError").toBool()) << toolText(appended).toStdString();
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(kStartMs));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    }
    QProcess again;
    start(again, {"--mcp-serve"}, environment());
    runToEnd(again, call(3, "card.read", {{"id", cardID}}) + call(4, "notebook.search", {{"query", "walrus"}}));
    const QList<QJsonObject> replies = lines(again.readAllStandardOutput());
    ASSERT_EQ(replies.size(), 2);
    const QString read = toolText(replies[0]);
    EXPECT_TRUE(read.contains("first words")) << read.toStdString();
    EXPECT_TRUE(read.contains("walrus appended")) << read.toStdString();
    EXPECT_TRUE(toolText(replies[1]).contains(cardID)) << toolText(replies[1]).toStdString();
}

// SIGTERM, SIGHUP and SIGINT end the server as the end of its input does (status 0, what
// it answered stored), not as a kill.
TEST_F(HeadlessProcess, ASignalToEndEndsItCleanly) {
    const std::pair<const char*, int> signals[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    int id = 0;
    for (const auto& [name, number] : signals) {
        SCOPED_TRACE(name);
        QProcess p;
        start(p, {"--mcp-serve"}, environment());
        p.write(call(++id, "card.create", {{"title", QString::fromLatin1(name)}, {"text", "before the signal"}}));
        const QJsonObject created = nextReply(p);
        ASSERT_FALSE(created.value("result").toObject().value("isError").toBool()) << toolText(created).toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), number), 0);
        ASSERT_TRUE(p.waitForFinished(kStartMs));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
}

// The partial blob files in the notebook's blob folder.
QStringList partialBlobs(const QString& dataDir) {
    return QDir(dataDir + "/blobs").entryList({".blob.*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// A server started on the notebook in `dataDir` that has begun storing a picture its
// server sends part of and then holds back: the partial file is on disk once this returns.
class SlowPicture {
public:
    SlowPicture() : server_({test::endlessBody("image/png", test::Pace::flood, 1 << 20)}) {}

    void start(QProcess& p, QProcessEnvironment env, const QString& dataDir, int id) {
        env.insert("QN_TEST_LOOPBACK_PORT", QString::number(server_.port()));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QN_ORVEX_NOTE_BIN), {"--mcp-serve"});
        ASSERT_TRUE(p.waitForStarted(kStartMs));
        const QStringList before = partialBlobs(dataDir);
        p.write(call(id, "card.create", {{"title", "Picture"}}));
        while (!p.canReadLine()) ASSERT_TRUE(p.waitForReadyRead(kStartMs)) << p.readAllStandardError().toStdString();
        const QJsonObject created = QJsonDocument::fromJson(p.readLine()).object();
        const QString card = QJsonDocument::fromJson(toolText(created).toUtf8()).object().value("id").toString();
        ASSERT_FALSE(card.isEmpty()) << toolText(created).toStdString();
        p.write(call(id + 1, "image.addFromURL", {{"url", server_.url("/photo.png")}, {"card_id", card}}));
        // The whole megabyte sent is on disk: the download holds there.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                for (const QString& name : partialBlobs(dataDir)) {
                    if (!before.contains(name) && QFileInfo(dataDir + "/blobs/" + name).size() >= (1 << 20)) {
                        file_ = name;
                        return true;
                    }
                }
                return false;
            },
            kStartMs))
            << p.readAllStandardError().toStdString();
    }
    // The partial file's name.
    const QString& file() const { return file_; }

private:
    test::HostileServer server_;
    QString file_;
};

// A signal that ends the server (SIGTERM, SIGINT, SIGHUP) while it stores a picture that
// has not all come: the program ends as it does for a signal, and the partial file goes
// with it (nothing would remove it later).
TEST_F(HeadlessProcess, ASignalDuringAPictureDownloadLeavesNoPartialFile) {
    const std::pair<const char*, int> signals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& [name, number] : signals) {
        SCOPED_TRACE(name);
        SlowPicture picture;
        QProcess p;
        picture.start(p, environment(), data_, 1);
        if (HasFatalFailure()) return;
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), number), 0);
        ASSERT_TRUE(p.waitForFinished(kStartMs));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(partialBlobs(data_).isEmpty()) << partialBlobs(data_).join(", ").toStdString();
    }
}

// A start removes the partial picture a killed server left, and leaves alone the one that
// another server sharing the notebook is still storing (which its own end then removes).
TEST_F(HeadlessProcess, AStartRemovesAKilledServersPartialPictureNotOneStillBeingStored) {
    SlowPicture storing;
    QProcess writer;
    storing.start(writer, environment(), data_, 1);
    if (HasFatalFailure()) return;
    // A second server's start leaves the first one's file alone; it is killed mid-picture.
    SlowPicture killed;
    QProcess crashed;
    killed.start(crashed, environment(), data_, 1);
    if (HasFatalFailure()) return;
    ::kill(static_cast<pid_t>(crashed.processId()), SIGKILL);
    ASSERT_TRUE(crashed.waitForFinished(kStartMs));
    ASSERT_EQ(partialBlobs(data_).size(), 2);
    ASSERT_TRUE(partialBlobs(data_).contains(storing.file()));

    QProcess next;
    start(next, {"--mcp-serve"}, environment());
    next.write(request(1, "ping"));
    // The sweep says what it removed once it has looked at every file.
    next.setReadChannel(QProcess::StandardError);
    QByteArray said;
    while (!said.contains("removed 1 partial blob file(s)")) {
        ASSERT_TRUE(next.waitForReadyRead(kStartMs)) << said.toStdString();
        said += next.readAllStandardError();
    }
    EXPECT_EQ(partialBlobs(data_), QStringList{storing.file()});

    runToEnd(next, {});
    ::kill(static_cast<pid_t>(writer.processId()), SIGTERM);
    ASSERT_TRUE(writer.waitForFinished(kStartMs));
    EXPECT_TRUE(partialBlobs(data_).isEmpty()) << partialBlobs(data_).join(", ").toStdString();
}

// A write is committed before its reply goes out: another connection to the notebook
// sees it as soon as the reply is read, while the server keeps running.
TEST_F(HeadlessProcess, AnAnsweredWriteIsAlreadyCommitted) {
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    const auto storedText = [&](const QString& id) {
        sql::Connection other(data_ + "/db.sqlite", sql::Connection::Mode::ReadWrite);
        other.setBusyTimeout(kStartMs);
        sql::Statement s = other.prepare("SELECT body_text FROM cards WHERE id = ?");
        s.bindAll(id);
        return s.step() ? s.columnText(0) : QStringLiteral("(none)");
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        p.write(call(2 * i + 1, "card.create", {{"title", QStringLiteral("Seen %1").arg(i)}, {"text", "first"}}));
        const QString id = QJsonDocument::fromJson(toolText(nextReply(p)).toUtf8()).object().value("id").toString();
        ASSERT_FALSE(id.isEmpty());
        EXPECT_EQ(storedText(id), "first");
        p.write(call(2 * i + 2, "card.append_text", {{"card_id", id}, {"text", "second"}}));
        EXPECT_EQ(toolText(nextReply(p)), "ok");
        EXPECT_TRUE(storedText(id).contains("second")) << storedText(id).toStdString();
    }
    runToEnd(p, {});
    EXPECT_EQ(p.exitCode(), 0);
}

// Whether process `pid` has `path` open and its main thread is asleep in a system call
// of sleeping (the busy wait between two tries for a lock).
bool waitsOnFile(qint64 pid, const QString& path) {
    bool open = false;
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::Files | QDir::System);
    while (fds.hasNext() && !open) open = QFile::symLinkTarget(fds.next()) == path;
    if (!open) return false;
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!syscall.open(QIODevice::ReadOnly)) return false;
    const long number = syscall.readLine().split(' ').value(0).trimmed().toLong();
    return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

// Another program holds the notebook locked as the server opens it: opening waits for
// the lock as every write does, and the server answers normally once it goes (instead of
// "FATAL: ... database is locked").
TEST_F(HeadlessProcess, StartsOnceALockHeldAsItOpensGoes) {
    const QString db = QFileInfo(data_ + "/db.sqlite").absoluteFilePath();
    test::NotebookLock lock(db);
    ASSERT_TRUE(lock.acquire());
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    p.write(call(1, "card.create", {{"title", "Under a lock"}, {"text", "waited"}}));
    // Held until the server is seen waiting for it.
    ASSERT_TRUE(test::waitUntil([&] { return p.state() != QProcess::Running || waitsOnFile(p.processId(), db); },
                                kStartMs))
        << p.readAllStandardError().toStdString();
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    ASSERT_TRUE(lock.release());
    const QJsonObject created = nextReply(p);
    EXPECT_FALSE(created.value("result").toObject().value("isError").toBool()) << toolText(created).toStdString();
    EXPECT_FALSE(QJsonDocument::fromJson(toolText(created).toUtf8()).object().value("id").toString().isEmpty())
        << toolText(created).toStdString();
    runToEnd(p, {});
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(p.readAllStandardError().contains("FATAL"));
}

// Keeps another program's lock on the notebook while process `p` waits for it: until it is
// seen waiting, then `holdMs` more (a lock held for a while, far longer than a window's
// thread would wait and well inside the writer's wait), unless it answers or ends first.
// True when it is still waiting at the end, having answered nothing.
bool stillWaitingAfter(QProcess& p, const QString& db, int holdMs) {
    const auto answered = [&] { return p.state() != QProcess::Running || p.canReadLine(); };
    if (!test::waitUntil([&] { return answered() || waitsOnFile(p.processId(), db); }, kStartMs)) return false;
    const QDeadlineTimer hold(holdMs);
    test::waitUntil([&] { return hold.hasExpired() || answered(); }, holdMs + kStartMs);
    return !answered();
}

// A tool's write in the windowless server waits for another program's lock as long as
// any write does: one held for a while is waited out and the card is made; one held past
// the wait is an error that says the notebook is busy, and the server goes on serving.
TEST_F(HeadlessProcess, AToolWriteWaitsOutAnotherProgramsLockAndSaysTheNotebookIsBusyPastIt) {
    const QString db = QFileInfo(data_ + "/db.sqlite").absoluteFilePath();
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    p.write(request(1, "tools/list"));
    ASSERT_TRUE(nextReply(p).contains("result"));  // the notebook is open

    test::NotebookLock lock(db);
    ASSERT_TRUE(lock.acquire());
    p.write(call(2, "card.create", {{"title", "Under a lock"}, {"text", "waited"}}));
    ASSERT_TRUE(stillWaitingAfter(p, db, 2000)) << "gave up while the lock was held: "
                                               << p.readAll().toStdString() << p.readAllStandardError().toStdString();
    ASSERT_TRUE(lock.release());
    const QJsonObject created = nextReply(p);
    EXPECT_FALSE(created.value("result").toObject().value("isError").toBool()) << toolText(created).toStdString();
    const QString id = QJsonDocument::fromJson(toolText(created).toUtf8()).object().value("id").toString();
    EXPECT_FALSE(id.isEmpty()) << toolText(created).toStdString();

    // Held until the write gives up.
    ASSERT_TRUE(lock.acquire());
    p.write(call(3, "card.append_text", {{"card_id", id}, {"text", "refused"}}));
    const QJsonObject refused = nextReply(p);
    ASSERT_TRUE(lock.release());
    EXPECT_TRUE(refused.value("result").toObject().value("isError").toBool()) << toolText(refused).toStdString();
    EXPECT_EQ(toolText(refused), "could not save card " + id +
                                     ": the notebook is busy: another program kept it locked for longer than 5 seconds "
                                     "(database is locked)");
    p.write(call(4, "card.append_text", {{"card_id", id}, {"text", "landed"}}));
    EXPECT_EQ(toolText(nextReply(p)), "ok");
    runToEnd(p, {});
    EXPECT_EQ(p.exitCode(), 0);
}

// The prompt runner makes its card with the same wait: under another program's lock held
// for a while it goes on once the lock goes and prints its summary; held past the wait it
// ends with status 1, saying the notebook is busy.
TEST_F(HeadlessProcess, ThePromptRunnersCardWaitsOutAnotherProgramsLock) {
    const QString db = QFileInfo(data_ + "/db.sqlite").absoluteFilePath();
    {
        // A first run makes the notebook and everything a first start writes.
        QProcess first;
        start(first, {"--run-prompt"}, environment());
        runToEnd(first, {});
        ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    }
    const auto smokeCards = [&] {
        AppDatabase check(db);
        return check.fetchLiveCardsTitled("Smoke Agent").size();
    };
    ASSERT_EQ(smokeCards(), 1);

    test::NotebookLock lock(db);
    ASSERT_TRUE(lock.acquire());
    QProcess p;
    start(p, {"--run-prompt"}, environment());
    p.closeWriteChannel();
    ASSERT_TRUE(stillWaitingAfter(p, db, 2000)) << "gave up while the lock was held: "
                                               << p.readAllStandardError().toStdString();
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(p.waitForFinished(kStartMs * 2));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_FALSE(summary.value("card_id").toString().isEmpty());
    EXPECT_EQ(smokeCards(), 2);

    ASSERT_TRUE(lock.acquire());
    QProcess refused;
    start(refused, {"--run-prompt"}, environment());
    runToEnd(refused, {});
    ASSERT_TRUE(lock.release());
    EXPECT_EQ(refused.exitCode(), 1);
    const QByteArray err = refused.readAllStandardError();
    EXPECT_TRUE(err.contains("[mcp-serve] FATAL: card.create failed: could not save the new card: the notebook is "
                             "busy: another program kept it locked for longer than 5 seconds (database is locked)\n"))
        << err.toStdString();
    EXPECT_TRUE(refused.readAllStandardOutput().isEmpty());
    EXPECT_EQ(smokeCards(), 2);
}

// A "-journal" beside the notebook that SQLite did not make (a named pipe, which an open
// would wait on for ever; another file's second name; a link, dangling or not; a folder)
// stops each windowless mode at its start with the file named, and is left as it is.
TEST_F(HeadlessProcess, AJournalThatIsNotTheNotebooksOwnStopsEachModeAndIsLeftAlone) {
    const QString db = QFileInfo(data_ + "/db.sqlite").absoluteFilePath();
    { AppDatabase created(db); }
    const QString journal = db + "-journal";
    const QByteArray journalName = QFile::encodeName(journal);
    const QString text = root_.filePath("notes.txt");
    const QString nowhere = root_.filePath("nowhere");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own words\n");
    }
    enum class Kind { namedPipe, hardLink, symbolicLink, danglingLink, folder };
    const struct {
        Kind kind;
        const char* why;
    } kinds[] = {
        {Kind::namedPipe, "is not a regular file"},       {Kind::hardLink, "is a hard link to another file"},
        {Kind::symbolicLink, "is a symbolic link"},      {Kind::danglingLink, "is a symbolic link"},
        {Kind::folder, "is a folder"},
    };
    for (const char* mode : {"--mcp-serve", "--run-prompt"}) {
        for (const auto& c : kinds) {
            SCOPED_TRACE(std::string(mode) + " " + c.why + " " + std::to_string(int(c.kind)));
            switch (c.kind) {
                case Kind::namedPipe: ASSERT_EQ(::mkfifo(journalName.constData(), 0600), 0); break;
                case Kind::hardLink: ASSERT_EQ(::link(QFile::encodeName(text).constData(), journalName.constData()), 0); break;
                case Kind::symbolicLink:
                    ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), journalName.constData()), 0);
                    break;
                case Kind::danglingLink:
                    ASSERT_EQ(::symlink(QFile::encodeName(nowhere).constData(), journalName.constData()), 0);
                    break;
                case Kind::folder: ASSERT_EQ(::mkdir(journalName.constData(), 0700), 0); break;
            }
            struct stat before {};
            ASSERT_EQ(::lstat(journalName.constData(), &before), 0);

            QProcess p;
            start(p, {mode}, environment());
            runToEnd(p, {});
            EXPECT_EQ(p.exitCode(), 1);
            const QByteArray err = p.readAllStandardError();
            EXPECT_TRUE(err.contains("[mcp-serve] FATAL: ")) << err.toStdString();
            EXPECT_TRUE(err.contains(QFile::encodeName(journal + " " + c.why))) << err.toStdString();

            struct stat after {};
            ASSERT_EQ(::lstat(journalName.constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_nlink, before.st_nlink);
            EXPECT_EQ(test::readBack(text), "the user's own words\n");
            EXPECT_FALSE(QFileInfo::exists(nowhere));
            ASSERT_EQ(c.kind == Kind::folder ? ::rmdir(journalName.constData()) : ::unlink(journalName.constData()), 0);
        }
    }
    // Put right: the notebook opens.
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    p.write(call(1, "card.create", {{"title", "After"}, {"text", "opened"}}));
    EXPECT_FALSE(nextReply(p).value("result").toObject().value("isError").toBool());
    runToEnd(p, {});
    EXPECT_EQ(p.exitCode(), 0);
}

// Requests written in one go are run and answered one after another, in the order they
// were written: a search right after a create finds the new card, the listing after a
// burst of creates has them all, and the replies come back in request order.
TEST_F(HeadlessProcess, PipelinedRequestsAreRunAndAnsweredInOrder) {
    constexpr int kCards = 12;
    QByteArray input;
    int id = 0;
    for (int i = 0; i < kCards; ++i) {
        input += call(++id, "card.create", {{"title", QStringLiteral("Burst %1").arg(i)}, {"text", QStringLiteral("zebra%1").arg(i)}});
        input += call(++id, "notebook.search", {{"query", QStringLiteral("zebra%1").arg(i)}});
        input += request(++id, "ping");
    }
    input += call(++id, "card.list_recent", {{"limit", kCards}});
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    runToEnd(p, input);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QList<QJsonObject> replies = lines(p.readAllStandardOutput());
    ASSERT_EQ(replies.size(), id);
    for (int i = 0; i < id; ++i) EXPECT_EQ(replies[i].value("id").toInt(), i + 1);
    for (int i = 0; i < kCards; ++i) {
        SCOPED_TRACE(i);
        const QString created = QJsonDocument::fromJson(toolText(replies[3 * i]).toUtf8()).object().value("id").toString();
        const QJsonArray hits = QJsonDocument::fromJson(toolText(replies[3 * i + 1]).toUtf8()).array();
        ASSERT_EQ(hits.size(), 1) << toolText(replies[3 * i + 1]).toStdString();
        EXPECT_EQ(hits.at(0).toObject().value("id").toString(), created);
    }
    QStringList listed, created;
    for (const QJsonValue& card : QJsonDocument::fromJson(toolText(replies.last()).toUtf8()).array()) {
        listed << card.toObject().value("title").toString();
    }
    for (int i = 0; i < kCards; ++i) created << QStringLiteral("Burst %1").arg(i);
    listed.sort();
    created.sort();
    EXPECT_EQ(listed, created);
}

// A user whose shell has umask 022 still gets a notebook only they can read: every
// folder and file the program makes, under the data and the configuration folders.
TEST_F(HeadlessProcess, ANotebookCreatedUnderAnOpenUmaskIsPrivate) {
    const QString fresh = root_.filePath("fresh");
    QDir().mkpath(fresh);
    ::chmod(QFile::encodeName(fresh).constData(), 0755);
    QProcessEnvironment env = environment();
    env.insert("QN_DATA_DIR", fresh + "/notebook");
    env.insert("XDG_CONFIG_HOME", fresh + "/config");
    QProcess p;
    p.setChildProcessModifier([] { ::umask(022); });
    start(p, {"--mcp-serve"}, env);
    QByteArray input = call(1, "card.create", {{"title", "Private"}, {"text", "words"}});
    input += call(2, "spell.write_tier", {{"tier", "root"}, {"toml_text", "model = \"anthropic/claude-haiku-4-5-20251001\"\n"}});
    input += call(3, "spell.write_tier", {{"tier", "card"}, {"id", "01ABCDEFGHJKMNPQRSTVWXYZ00"}, {"toml_text", "system_prompt = \"x\"\n"}});
    runToEnd(p, input);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QList<QJsonObject> replies = lines(p.readAllStandardOutput());
    ASSERT_EQ(replies.size(), 3);
    for (const QJsonObject& reply : replies) {
        EXPECT_FALSE(reply.value("result").toObject().value("isError").toBool()) << toolText(reply).toStdString();
    }

    QStringList seen;
    for (const QString& top : {fresh + "/notebook", fresh + "/config"}) {
        if (!QFileInfo::exists(top)) continue;
        seen << top;
        QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) seen << it.next();
    }
    EXPECT_TRUE(seen.contains(fresh + "/notebook/db.sqlite"));
    EXPECT_TRUE(seen.contains(fresh + "/notebook/spells/auto/folder-root.toml")) << seen.join("\n").toStdString();
    for (const QString& path : seen) {
        const mode_t mode = modeOf(path);
        EXPECT_EQ(mode & 077, 0u) << path.toStdString() << " is " << std::oct << mode;
        EXPECT_EQ(mode & 0700, QFileInfo(path).isDir() ? 0700u : 0600u) << path.toStdString();
    }
    EXPECT_EQ(modeOf(fresh), 0755u) << "a folder that was there is left as it was";
}

// A symbolic link planted where a spell tier file goes is replaced by the file; the
// link's target outside the data folder is neither read nor written.
TEST_F(HeadlessProcess, ALinkInPlaceOfATierFileIsNeitherFollowedNorWrittenThrough) {
    const QString outside = root_.filePath("outside.toml");
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("system_prompt = \"the target's own text\"\n");
    }
    const QString card = "01ABCDEFGHJKMNPQRSTVWXYZ00";
    const QString link = data_ + "/spells/auto/card-" + card + ".toml";
    QDir().mkpath(data_ + "/spells/auto");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);

    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    runToEnd(p, call(1, "spell.read_tier", {{"tier", "card"}, {"id", card}}) +
                    call(2, "spell.write_tier", {{"tier", "card"}, {"id", card}, {"toml_text", "system_prompt = \"mine\"\n"}}));
    const QList<QJsonObject> replies = lines(p.readAllStandardOutput());
    ASSERT_EQ(replies.size(), 2);
    EXPECT_FALSE(toolText(replies[0]).contains("the target's own text")) << toolText(replies[0]).toStdString();
    EXPECT_EQ(toolText(replies[1]), "ok");

    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("system_prompt = \"the target's own text\"\n"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    QFile written(link);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("mine"));
}

TEST_F(HeadlessProcess, DefaultDataDirectoryIsPrivateUnderTheRuntimeDirectory) {
    const QString runtime = root_.filePath("run");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    QProcessEnvironment env = environment();
    env.insert("QN_DATA_DIR", "");
    env.insert("XDG_RUNTIME_DIR", runtime);
    QProcess p;
    start(p, {"--mcp-serve"}, env);
    runToEnd(p, {});
    EXPECT_EQ(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains("[mcp-serve] QN_DATA_DIR=" + runtime + "/orvex-note-smoke\n")) << err.toStdString();
    EXPECT_EQ(modeOf(runtime + "/orvex-note-smoke"), 0700u);
    EXPECT_TRUE(QFileInfo::exists(runtime + "/orvex-note-smoke/db.sqlite"));
}

TEST_F(HeadlessProcess, AFallbackFolderOpenToOthersIsRefused) {
    const QString tmp = root_.filePath("tmp");
    const QString base = tmp + "/orvex-note-" + QString::number(::geteuid());
    QDir().mkpath(base);
    ::chmod(QFile::encodeName(base).constData(), 0777);
    QProcessEnvironment env = environment();
    env.remove("QN_DATA_DIR");
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", tmp);
    QProcess p;
    start(p, {"--mcp-serve"}, env);
    runToEnd(p, request(1, "tools/list"));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(p.readAllStandardError().contains("[mcp-serve] FATAL: "));
    EXPECT_FALSE(QFileInfo::exists(base + "/orvex-note-smoke"));
}

// A notebook that cannot be opened ends the run with status 1, and every request sent
// before has its answer first: an error that says why (the handshake, answered before
// the notebook is opened when it comes at once, may have had its result instead);
// notifications and lines that are not requests get none. The run does not wait for the
// end of its input to end.
TEST_F(HeadlessProcess, ADatabaseThatCannotOpenAnswersWhatWasSentThenEnds) {
    QDir().mkpath(data_ + "/db.sqlite");  // a folder where the file should be
    // Everything is written before the start (a file as standard input), so all of it has
    // been sent whenever the notebook fails.
    QFile input(root_.filePath("requests"));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(request(1, "initialize") + "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
                request(2, "tools/list") + call(3, "no.such.tool", {}) + "not json\n" + request(4, "ping") +
                "{\"jsonrpc\":\"2.0\",\"id\":\"five\",\"method\":\"tools/list\"}\n" +
                "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"notifications/cancelled\",\"params\":{}}\n");
    input.close();
    QProcess p;
    p.setStandardInputFile(input.fileName());
    start(p, {"--mcp-serve"}, environment());
    ASSERT_TRUE(p.waitForFinished(kStartMs * 2));
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("[mcp-serve] FATAL: Orvex Razi couldn't open its database")) << err.constData();
    EXPECT_TRUE(err.contains(QFile::encodeName(data_ + "/db.sqlite"))) << err.constData();

    const QList<QJsonObject> replies = lines(p.readAllStandardOutput());
    ASSERT_EQ(replies.size(), 5);
    const QJsonArray ids{1, 2, 3, 4, "five"};
    for (qsizetype i = 0; i < replies.size(); ++i) {
        const QJsonObject& reply = replies[i];
        SCOPED_TRACE(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(reply.value("id"), ids.at(i));
        if (i == 0 && reply.contains("result")) {
            EXPECT_EQ(reply.value("result").toObject().value("protocolVersion"), "2024-11-05");
            continue;
        }
        const QJsonObject error = reply.value("error").toObject();
        EXPECT_EQ(error.value("code"), -32603);
        const QString message = error.value("message").toString();
        EXPECT_TRUE(message.startsWith("the server could not start: Orvex Razi couldn't open its database"));
        EXPECT_TRUE(message.contains(data_ + "/db.sqlite"));
    }

    // A client that keeps its end open: the run ends all the same.
    QProcess open;
    start(open, {"--mcp-serve"}, environment());
    ASSERT_TRUE(open.waitForFinished(kStartMs * 2)) << "it waited for the end of its input";
    EXPECT_EQ(open.exitCode(), 1);
    EXPECT_TRUE(open.readAllStandardOutput().isEmpty());
}

TEST_F(HeadlessProcess, TheSharedIndexOfARunningServerIsSeenAsInUse) {
    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    p.write(request(1, "tools/list"));
    nextReply(p);
    EXPECT_TRUE(DatabaseOpener::sharedMemoryInUse(data_ + "/db.sqlite-shm"));
    runToEnd(p, {});
    EXPECT_FALSE(DatabaseOpener::sharedMemoryInUse(data_ + "/db.sqlite-shm"));
}

// The command lines of the running children of process `pid`.
QStringList childrenOf(qint64 pid) {
    QStringList children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // pid (name) state ppid ...: the name may hold spaces and parentheses.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1].toLongLong() != pid) continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        children.append(cmdline.open(QIODevice::ReadOnly)
                            ? QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '))
                            : entry);
    }
    return children;
}

// The server offers only the in-app tools: none of the user's servers is started, not
// even when one of them is this program (another notebook's server), whose copies would
// otherwise start copies of their own without end.
TEST_F(HeadlessProcess, StartsNoneOfTheUsersServersNotEvenItself) {
    const QString copies = root_.filePath("copies.txt");
    const QString other = root_.filePath("other");
    QDir().mkpath(other);
    MCPServerConfig self;
    self.name = "self";
    self.transport = "stdio";
    // A copy started by a copy ends at once, after counting itself.
    self.command = {"/bin/sh", "-c",
                    "echo $$ >> \"$QN_SELF_COUNT\"\n"
                    "[ -z \"$QN_SELF_DEPTH\" ] || exit 1\n"
                    "QN_SELF_DEPTH=1 exec \"$QN_SELF_PROGRAM\" --mcp-serve\n"};
    self.env = {{"QN_DATA_DIR", other},
                {"QN_SELF_COUNT", copies},
                {"QN_SELF_PROGRAM", QStringLiteral(QN_ORVEX_NOTE_BIN)}};
    MCPServerConfig plain;
    plain.name = "plain";
    plain.transport = "stdio";
    plain.command = {"/bin/sh", "-c", "echo $$ >> \"$QN_SELF_COUNT\"; exec cat"};
    plain.env = {{"QN_SELF_COUNT", copies}};
    saveMCPServers({self, plain}, home_ + "/.config/orvex-note");

    QProcess p;
    start(p, {"--mcp-serve"}, environment());
    p.write(request(1, "tools/list"));
    EXPECT_FALSE(nextReply(p).value("result").toObject().value("tools").toArray().isEmpty());
    p.write(call(2, "card.list_recent", QJsonObject{{"limit", 1}}));
    EXPECT_EQ(nextReply(p).value("id"), QJsonValue(2));
    // A server would have been started with the notebook, before these replies.
    const QStringList children = childrenOf(p.processId());
    EXPECT_TRUE(children.isEmpty()) << children.join(" | ").toStdString();
    runToEnd(p, {});
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(copies)) << "a server was started";
    QFile log(data_ + "/logs/mcp.log");
    EXPECT_FALSE(log.open(QIODevice::ReadOnly) && log.readAll().contains("[ExternalMCP]"));
}

TEST_F(HeadlessProcess, OtherModes) {
    {
        // No switch is the desktop application; without a display it says so and ends.
        QProcess p;
        QProcessEnvironment env = environment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        start(p, {}, env);
        runToEnd(p, {});
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(p.readAllStandardError().contains("no display"));
    }
    {
        QProcess p;
        start(p, {"--mcp-serve", "--whisper-selftest"}, environment());
        runToEnd(p, {});
        EXPECT_EQ(p.exitCode(), 2);
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith("modelFolder: nil\nFAIL failed(\"No Whisper model is installed")) << out.toStdString();
        EXPECT_TRUE(out.endsWith("/openai_whisper-small/ggml-model.bin.\")\n")) << out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(data_ + "/db.sqlite")) << "the self-test touches no database";
    }
}

}  // namespace
}  // namespace qn
