// A fetched picture written to its blob as it arrives (the path of the image tool and of
// a page's pictures): the guarded fetch's body stream into the streaming blob writer,
// against real loopback servers. Whatever ends the body early leaves no blob and no
// temporary file; a whole body is the blob writeBlob makes of the same bytes.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCryptographicHash>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "core/Cancel.h"
#include "ingest/FetchGuard.h"
#include "store/Blobs.h"
#include "support/AwaitTask.h"
#include "support/PatternedBytes.h"
#include "support/ReadBack.h"
#include "support/ReplayServer.h"
#include "support/TestResolver.h"

namespace qn {
namespace {

using test::ReplayChunk;
using test::ReplayResponse;
using test::ReplayServer;

// The pictures' bytes, from a seed of their own.
QByteArray patterned(qsizetype size) { return test::patterned(size, 0x2545f491u); }

// A picture answer in pieces of 64 KiB.
ReplayResponse picture(const QByteArray& bytes, ReplayResponse::Framing framing) {
    ReplayResponse answer;
    answer.headers = {{"Content-Type", "image/png"}};
    answer.framing = framing;
    for (qsizetype at = 0; at < bytes.size(); at += 64 * 1024) answer.chunks << ReplayChunk{bytes.mid(at, 64 * 1024)};
    return answer;
}

// A server that sends a head promising 1 MiB and the first 64 KiB of it, then resets the
// connection (SO_LINGER of zero: the close sends a reset, not an end).
class ResettingServer {
public:
    ResettingServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1048576\r\n\r\n");
                    socket->write(patterned(64 * 1024));
                    socket->flush();
                    const linger reset{1, 0};
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    socket->abort();
                    socket->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

struct Stored {
    std::optional<BlobRef> blob;
    QString error;
};

// The picture at `url` fetched with `cap` and streamed into `folder`; the body's reader
// cancels the fetch once it has taken `cancelAfter` pieces.
QCoro::Task<Stored> fetchInto(FetchGuard guard, QUrl url, qint64 cap, QString folder, int cancelAfter) {
    Stored out;
    CancelToken cancel;
    FetchOptions options;
    options.maxBytes = cap;
    options.tooLargeText = QStringLiteral("the image is larger than %1 bytes").arg(cap);
    try {
        auto opening = guard.open(url, options, cancel);
        const std::unique_ptr<FetchStream> stream = co_await std::move(opening);
        FetchStream* body = stream.get();
        std::function<QCoro::Task<QByteArray>()> next = [body, cancel, cancelAfter, taken = 0]() mutable {
            if (taken++ == cancelAfter) cancel.cancel();
            return body->read();
        };
        auto storing = writeBlobFrom(folder, next);
        out.blob = co_await std::move(storing);
    } catch (const Error& e) {
        out.error = e.message();
    }
    co_return out;
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

class PictureStreamTest : public ::testing::Test {
protected:
    Stored fetch(quint16 port, const QString& path, qint64 cap, int cancelAfter = -1) {
        const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
        return test::awaitTask(fetchInto(test::testGuard(port), url, cap, folder(), cancelAfter), 60'000);
    }
    QString folder() const { return dir_.filePath("blobs"); }

    QTemporaryDir dir_;
    ReplayServer replay_;
};

TEST_F(PictureStreamTest, ABodyEndedEarlyLeavesNoBlobAndNoTemporaryFile) {
    const QByteArray bytes = patterned(2 * 1024 * 1024);
    struct Case {
        const char* name;
        ReplayResponse answer;
        qint64 cap;
        int cancelAfter;
        QString error;
    };
    const std::vector<Case> cases{
        {"a body cut short", picture(bytes, ReplayResponse::Framing::contentLength).cutAfter(1024 * 1024 + 7),
         64 * 1024 * 1024, -1, "Network error: the server closed the connection before the whole reply arrived"},
        {"a chunked body cut short", picture(bytes, ReplayResponse::Framing::chunked).cutAfter(1024 * 1024 + 7),
         64 * 1024 * 1024, -1, "Network error: the server closed the connection before the whole reply arrived"},
        {"a body over the cap", picture(bytes, ReplayResponse::Framing::chunked), 1024 * 1024, -1,
         "the image is larger than 1048576 bytes"},
        {"a cancel mid-body", picture(bytes, ReplayResponse::Framing::chunked).holdOpen(), 64 * 1024 * 1024, 3,
         "Cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replay_.enqueue(c.answer);
        const Stored stored = fetch(replay_.port(), "/picture.png", c.cap, c.cancelAfter);
        EXPECT_FALSE(stored.blob);
        EXPECT_EQ(stored.error, c.error);
        EXPECT_TRUE(filesIn(folder()).isEmpty()) << filesIn(folder()).join(", ").toStdString();
    }

    ResettingServer resetting;
    const Stored reset = fetch(resetting.port(), "/picture.png", 64 * 1024 * 1024);
    EXPECT_FALSE(reset.blob);
    EXPECT_TRUE(reset.error.startsWith("Network error: ")) << reset.error.toStdString();
    EXPECT_TRUE(filesIn(folder()).isEmpty()) << filesIn(folder()).join(", ").toStdString();
}

// A whole picture, with a length and chunked, is the blob writeBlob makes of its bytes
// (name, digest, bytes); fetched again, the blob there is kept.
TEST_F(PictureStreamTest, AWholePictureIsTheBlobOfItsBytes) {
    const QByteArray bytes = patterned(3 * 1024 * 1024 + 333);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QTemporaryDir other;
    const BlobRef whole = writeBlob(bytes, other.path());
    ASSERT_EQ(whole.sha256, digest);
    for (const auto framing : {ReplayResponse::Framing::contentLength, ReplayResponse::Framing::chunked}) {
        replay_.enqueue(picture(bytes, framing));
        const Stored stored = fetch(replay_.port(), "/picture.png", 64 * 1024 * 1024);
        ASSERT_TRUE(stored.blob) << stored.error.toStdString();
        EXPECT_EQ(stored.blob->sha256, digest);
        EXPECT_EQ(stored.blob->size, bytes.size());
        EXPECT_EQ(stored.blob->path, QDir(folder()).filePath(QFileInfo(whole.path).fileName()));
        EXPECT_TRUE(test::readBack(stored.blob->path) == bytes) << "the stored picture differs from the one sent";
        EXPECT_EQ(filesIn(folder()), QStringList{digest});
    }
}

}  // namespace
}  // namespace qn
