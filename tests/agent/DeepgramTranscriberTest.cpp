/*
 * Runs the Deepgram transcriber against a local replay server and checks both sides of the
 * exchange: the request that arrives and the transcript or error that comes back. The fixture
 * supplies a temporary directory, the server and a transcriber pointed at it; tests queue a reply,
 * transcribe a file and inspect the recorded request. Parsing and the default address are checked
 * without any traffic. Several tests also assert that no request was made, or that the key does
 * not show up in an error message.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include "agent/services/DeepgramTranscriber.h"
#include "agent/turns/Network.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "AgentTestHelpers.h"

namespace qn {
namespace {

using test::awaitTask;
using test::failureOf;
using test::ReplayResponse;
using test::ReplayServer;
using test::serviceData;
using Kind = DeepgramError::Kind;

// A distinctive value, so that a search for it in error messages cannot match by chance.
const QString kDeepgramKey = QStringLiteral("dg-test-SECRET-0123456789");

// The members are built in the order declared: the server must come before the transcriber, whose
// initialiser asks it for its address. Each test gets its own set, so request counts start at
// zero.
class DeepgramTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ReplayServer server;
    DeepgramTranscriber transcriber{kDeepgramKey, server.baseUrl(), 5000};

    // The file is closed when the function returns, so the bytes are on disk before the path is
    // used. A second call with the same name overwrites the first file.
    QString audioFile(const QByteArray& bytes, const QString& name = QStringLiteral("chunk.wav")) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString smallAudio() {
        // The length 16 is given because the header contains zero bytes; without it the text would
        // end at the first one, after five bytes. With the 64 filler bytes the file has 80.
        return audioFile(QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) + QByteArray(64, '\x01'));
    }
};

TEST_F(DeepgramTest, UploadsTheFileUnchangedAndReturnsTheFirstTranscript) {
    // Large enough that the upload goes out in many pieces.
    QByteArray audio(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // A fixed seed gives the same bytes in each run, and random content makes lost or swapped
    // pieces show up in the comparison.
    QRandomGenerator random(7);
    for (char& byte : audio) byte = static_cast<char>(random.bounded(256));
    // The spaces check that the local name is opened as it stands; it does not appear in the
    // request path expected below.
    const QString path = audioFile(audio, QStringLiteral("recording with spaces.m4a"));
    server.enqueue(ReplayResponse::withStatus(200, serviceData("deepgram_listen.json")));

    EXPECT_EQ(awaitTask(transcriber.transcribe(path)),
              QString::fromUtf8("Let's move the launch to Thursday. Café opens at nine."));

    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest& r = server.requests().first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(
        r.path,
        "/v1/listen?model=nova-3&smart_format=true&detect_language=true&punctuate=true&paragraphs=true");
    EXPECT_EQ(r.header("authorization"), QByteArray("Token " + kDeepgramKey.toUtf8()));
    // Declared as WAV whatever the file holds.
    EXPECT_EQ(r.header("content-type"), QByteArray("audio/wav"));
    EXPECT_EQ(r.header("content-length"), QByteArray::number(audio.size()));
    // Compared as a boolean, so a failure does not print three megabytes of audio.
    EXPECT_TRUE(r.body == audio) << "the uploaded bytes differ from the file";
}

// Calls through the base class, with a cancel token, to show that the general interface reaches
// the same code. An empty file is still uploaded, with a content length of 0, and is not refused
// beforehand.
TEST_F(DeepgramTest, UsableAsATranscriberAndWithEmptyFilesAndTranscripts) {
    server.enqueue(ReplayResponse::withStatus(200, serviceData("deepgram_empty_transcript.json")));
    Transcriber& generic = transcriber;
    // An empty transcript is a result, not an error.
    EXPECT_EQ(awaitTask(generic.transcribe(audioFile(QByteArray(), "empty.wav"), CancelToken())), QString());
    EXPECT_EQ(server.requests().first().body, QByteArray());
    EXPECT_EQ(server.requests().first().header("content-length"), QByteArray("0"));
}

// The parser is called directly, so no server is needed. Every deviation in the table must give
// the same kind of error and the same message.
TEST(DeepgramParse, TranscriptMustStandAtItsPlace) {
    const QByteArray whole = serviceData("deepgram_listen.json");
    // Two cases belong together: a channel list with a non-object in it is refused even though its
    // first channel holds a transcript, while a transcript found only in the second channel is not
    // used. The shape of the whole list counts, but the text comes from the first entry.
    const QList<QPair<const char*, QByteArray>> cases = {
        {"not JSON", "<html>502</html>"},
        {"empty body", ""},
        {"cut in half", whole.left(whole.size() / 2)},
        {"top level array", "[]"},
        {"no results", R"({"metadata":{}})"},
        {"results is an array", R"({"results":[]})"},
        {"no channels", R"({"results":{}})"},
        {"empty channels", R"({"results":{"channels":[]}})"},
        {"channels hold a non-object",
         R"({"results":{"channels":[{"alternatives":[{"transcript":"x"}]},1]}})"},
        {"empty alternatives", R"({"results":{"channels":[{"alternatives":[]}]}})"},
        {"alternatives not an array", R"({"results":{"channels":[{"alternatives":{"transcript":"x"}}]}})"},
        {"no transcript", R"({"results":{"channels":[{"alternatives":[{"confidence":0.9}]}]}})"},
        {"transcript not a string", R"({"results":{"channels":[{"alternatives":[{"transcript":null}]}]}})"},
        // Only the first channel and alternative count.
        {"transcript only in the second channel",
         R"({"results":{"channels":[{"alternatives":[{}]},{"alternatives":[{"transcript":"x"}]}]}})"},
    };
    // The name is used only for tracing, so a failure says which shape was accepted.
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        try {
            DeepgramTranscriber::parseResponse(body);
            ADD_FAILURE() << "parsed without error";
        } catch (const DeepgramError& e) {
            EXPECT_EQ(e.kind(), Kind::malformedResponse);
            EXPECT_EQ(e.message(), "Unexpected Deepgram response format");
        }
    }
    // The transcript is returned exactly, white space included.
    EXPECT_EQ(DeepgramTranscriber::parseResponse(
                  R"({"results":{"channels":[{"alternatives":[{"transcript":"  hi \n"}]}]}})"),
              "  hi \n");
}

// Any status but 200 must be an error, even 201 with a perfectly good transcript in the body. An
// invalid UTF-8 byte becomes the replacement character, and the key is blotted out in the body as
// well as in the message.
TEST_F(DeepgramTest, OnlyStatus200Succeeds) {
    QString longBody;
    // Alternates an emoji, which takes two UTF-16 units in a QString, with a plain letter. The
    // first 200 characters are 100 pairs of three units, hence left(300) in the table. Cutting by
    // units would give a shorter text and could split an emoji.
    for (int i = 0; i < 260; ++i) longBody += (i % 2) ? QStringLiteral("a") : QStringLiteral("\U0001F600");
    // payload is what body() must return, and described is what follows the status in message().
    struct Case {
        int status;
        QByteArray body;
        QString payload;
        QString described;
    };
    const QList<Case> cases = {
        {401, serviceData("deepgram_error_401.json"), QString::fromUtf8(serviceData("deepgram_error_401.json")),
         QString::fromUtf8(serviceData("deepgram_error_401.json"))},
        // The payload keeps the whole body; the description only 200 characters of it.
        {401, longBody.toUtf8(), longBody, longBody.left(300)},
        {201, serviceData("deepgram_listen.json"), QString::fromUtf8(serviceData("deepgram_listen.json")),
         QString::fromUtf8(serviceData("deepgram_listen.json")).left(200)},
        {500, "", "", ""},
        {400, "bad \xc3 audio", QString::fromUtf8("bad \uFFFD audio"), QString::fromUtf8("bad \uFFFD audio")},
        {403, ("key " + kDeepgramKey + " lacks scope").toUtf8(), "key [redacted] lacks scope",
         "key [redacted] lacks scope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.enqueue(ReplayResponse::withStatus(c.status, c.body));
        const DeepgramError e = failureOf<DeepgramError>(transcriber.transcribe(smallAudio()));
        EXPECT_EQ(e.kind(), Kind::httpError);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.body(), c.payload);
        EXPECT_EQ(e.message(), QStringLiteral("Deepgram returned HTTP %1: ").arg(c.status) + c.described);
        EXPECT_FALSE(e.message().contains(kDeepgramKey));
    }
    // A retry would show up here as an extra request.
    EXPECT_EQ(server.requests().size(), cases.size()) << "one request each, no retry";
}

// A missing file, a directory, an empty path and a file without read permission must all end in
// the same error, before anything goes out.
TEST_F(DeepgramTest, UnreadableFileSendsNothing) {
    const QString unreadable = audioFile("secret audio", "locked.wav");
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
    // Root can read a file despite its permissions. The locked file is then left out of the list,
    // as it would not fail to open.
    const bool canStillRead = QFile(unreadable).open(QIODevice::ReadOnly);  // running as root
    QStringList paths = {dir.filePath("missing.wav"), dir.path(), ""};
    if (!canStillRead) paths.append(unreadable);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const DeepgramError e = failureOf<DeepgramError>(transcriber.transcribe(path));
        EXPECT_EQ(e.kind(), Kind::fileReadError);
        EXPECT_EQ(e.message(), "Could not read audio file for transcription");
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// A line break inside a header value would end that header and turn the rest of the key into a
// second one, here X-Injected. The key must be refused before a connection is made, with a message
// that tells the user where to enter it again.
TEST_F(DeepgramTest, KeyWithALineBreakIsNeverSent) {
    DeepgramTranscriber broken(kDeepgramKey + "\nX-Injected: yes", server.baseUrl(), 5000);
    const Error e = failureOf<Error>(broken.transcribe(smallAudio()));
    EXPECT_EQ(
        e.message(),
        "The Deepgram API key contains a line break or another control character. Enter it again in Settings "
        "\u2192 API Keys.");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DeepgramTest, CutOffReplyIsAnErrorNotATranscript) {
    // A body that announces its length and arrives short is a transfer failure.
    ReplayResponse counted = ReplayResponse::withStatus(200, serviceData("deepgram_listen.json"));
    // The reply still announces its full length but stops after 700, so the client can tell that
    // something is missing.
    server.enqueue(counted.cutAfter(700));
    const TransportError e = failureOf<TransportError>(transcriber.transcribe(smallAudio()));
    EXPECT_TRUE(e.message().startsWith("Network error: ")) << e.what();
    EXPECT_FALSE(e.message().contains(kDeepgramKey));

    // A chunked body has no length to count; Qt may take its cut for a clean end. The
    // reply is then incomplete JSON, which is still no transcript.
    ReplayResponse chunked = ReplayResponse::withStatus(200, serviceData("deepgram_listen.json"));
    chunked.framing = ReplayResponse::Framing::chunked;
    server.enqueue(chunked.cutAfter(700));
    // Either error will do, depending on how Qt reports the cut. Only a returned transcript fails
    // the test.
    try {
        const QString text = awaitTask(transcriber.transcribe(smallAudio()));
        ADD_FAILURE() << "a cut reply gave a transcript: " << text.toStdString();
    } catch (const TransportError&) {
    } catch (const DeepgramError& error) {
        EXPECT_EQ(error.kind(), Kind::malformedResponse);
    }
}

TEST_F(DeepgramTest, SilentServerTimesOutAndCancelAbortsTheUpload) {
    // Listens but never answers, so a request stays open until the timeout or a cancel ends it.
    // Port 0 lets the system choose a free port.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    const QString path = smallAudio();

    DeepgramTranscriber quick(kDeepgramKey, base, 300);
    EXPECT_EQ(failureOf<TransportError>(quick.transcribe(path)).message(),
              "Network error: the request timed out");

    // The timeout is far longer than the 5000 allowed to the awaited task below, so only the
    // cancel can end it in time.
    DeepgramTranscriber slow(kDeepgramKey, base, 60'000);
    CancelToken cancel;
    auto task = slow.transcribe(path, cancel);
    // Waits until the connection has arrived, so that the cancel hits a request under way and not
    // one still to be started.
    ASSERT_TRUE(test::waitUntil([&] { return silent.hasPendingConnections(); }, 5000));
    cancel.cancel();
    EXPECT_THROW(awaitTask(std::move(task), 5000), CancelledError);

    // A token cancelled before the call sends nothing.
    CancelToken already;
    already.cancel();
    // Uses the fixture's transcriber, whose server records requests, so the empty list below
    // proves that nothing was sent.
    EXPECT_THROW(awaitTask(transcriber.transcribe(path, already)), CancelledError);
    EXPECT_TRUE(server.requests().isEmpty());
}

// Built with the key alone, so the address comes from the defaults. It is only read, never called;
// the other tests replace it with a local one.
TEST(DeepgramDefaults, EndpointIsTheProvidersListenAddress) {
    EXPECT_EQ(DeepgramTranscriber(kDeepgramKey).endpoint().toString(),
              "https://api.deepgram.com/v1/"
              "listen?model=nova-3&smart_format=true&detect_language=true&punctuate=true"
              "&paragraphs=true");
}

}  // namespace
}  // namespace qn
