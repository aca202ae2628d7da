// The client over HTTP/2 (TLS with ALPN, as libcurl asks a https server for it): a whole
// answer is read, a body past the call's cap ends with the bound named, and a stream the
// server resets in the middle of its body is an error, never a short answer taken as whole.
// A large body, and many small answers at once (as map tiles come), are read whole within
// the bounds every byte of their connections counts against.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "net/HttpClient.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"
#include "support/Thrown.h"

namespace qn {
namespace {

// Node's http2 module: a server that speaks HTTP/2 over TLS and nothing else, on a port it
// prints. "/ok" answers whole, "/large" with 3 MiB, "/tile/<n>" with 2 KiB of n's digit,
// "/endless" never ends its body, "/reset" resets its stream after 1,000 of the 100,000
// bytes its length promised.
constexpr const char* kServer = R"js(
const http2 = require('http2');
const fs = require('fs');
const [cert, key] = process.argv.slice(1);
const server = http2.createSecureServer({cert: fs.readFileSync(cert), key: fs.readFileSync(key), allowHTTP1: false});
server.on('sessionError', () => {});
server.on('stream', (stream, headers) => {
  stream.on('error', () => {});
  const path = headers[':path'];
  if (path === '/ok') {
    stream.respond({':status': 200, 'content-type': 'text/plain'});
    stream.end('hello over h2');
  } else if (path === '/large') {
    stream.respond({':status': 200, 'content-type': 'application/octet-stream'});
    stream.end(Buffer.alloc(3 * 1024 * 1024, 'L'));
  } else if (path.startsWith('/tile/')) {
    stream.respond({':status': 200, 'content-type': 'image/png'});
    stream.end(Buffer.alloc(2048, path.slice(-1)));
  } else if (path === '/endless') {
    stream.respond({':status': 200, 'content-type': 'application/octet-stream'});
    const block = Buffer.alloc(64 * 1024, 'a');
    const push = () => {
      while (!stream.destroyed && stream.write(block)) {}
      if (!stream.destroyed) stream.once('drain', push);
    };
    push();
  } else {
    stream.respond({':status': 200, 'content-length': '100000'});
    stream.write(Buffer.alloc(1000, 'b'), () => stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR));
  }
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)js";

class Http2Server {
public:
    Http2Server() {
        const test::TestCertificates& certificates = test::TestCertificates::get();
        HttpTransfer::trustOnlyForTests(certificates.caFile);
        node_.setProgram(QStandardPaths::findExecutable(QStringLiteral("node")));
        node_.setArguments({QStringLiteral("-e"), QString::fromUtf8(kServer), certificates.certFile, certificates.keyFile});
        node_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node_.start();
        if (node_.waitForReadyRead(20'000)) port_ = node_.readLine().trimmed().toUShort();
    }
    ~Http2Server() {
        node_.kill();
        node_.waitForFinished();
    }
    quint16 port() const { return port_; }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path)); }

private:
    QProcess node_;
    quint16 port_ = 0;
};

QByteArray getOverH2(const QUrl& url, qint64 maxBodyBytes = -1) {
    HttpCall call;
    call.url = url;
    call.maxBodyBytes = maxBodyBytes;
    call.tooLargeText = QStringLiteral("the answer is larger than 1 MiB");
    call.deadlineMs = 20'000;
    return test::awaitTask([](HttpCall c) -> QCoro::Task<QByteArray> {
        auto transfer = co_await HttpTransfer::start(std::move(c), CancelToken());
        QByteArray all;
        for (QByteArray chunk; !(chunk = co_await transfer->read()).isEmpty();) all += chunk;
        co_return all;
    }(std::move(call)), 30'000);
}

TEST(Http2, AnswersBoundsAndAResetStream) {
    Http2Server server;
    ASSERT_NE(server.port(), 0) << "node's HTTP/2 server did not start";

    EXPECT_EQ(getOverH2(server.url(QStringLiteral("/ok"))), "hello over h2");

    const auto tooLarge = test::thrownBy<TransportError>([&] { getOverH2(server.url(QStringLiteral("/endless")), 1024 * 1024); });
    EXPECT_TRUE(tooLarge.message().contains("the answer is larger than 1 MiB")) << tooLarge.what();

    const auto reset = test::thrownBy<TransportError>([&] { getOverH2(server.url(QStringLiteral("/reset"))); });
    EXPECT_TRUE(reset.message().startsWith("Network error")) << reset.what();

    EXPECT_EQ(getOverH2(server.url(QStringLiteral("/ok"))), "hello over h2") << "the next call";
}

// A GET of `url` as a map tile makes it (a 4 MiB cap): its body, or the error's text.
QCoro::Task<QByteArray> tile(QUrl url) {
    HttpCall call;
    call.url = std::move(url);
    call.maxBodyBytes = 4 * 1024 * 1024;
    call.deadlineMs = 20'000;
    try {
        auto transfer = co_await HttpTransfer::start(std::move(call), CancelToken());
        co_return co_await transfer->readAll();
    } catch (const Error& e) {
        co_return "error: " + e.message().toUtf8();
    }
}

TEST(Http2, ALargeBodyAndManySmallAnswersAtOnceAreReadWhole) {
    Http2Server server;
    ASSERT_NE(server.port(), 0) << "node's HTTP/2 server did not start";

    EXPECT_EQ(getOverH2(server.url(QStringLiteral("/large")), 4 * 1024 * 1024), QByteArray(3 * 1024 * 1024, 'L'));

    constexpr int kTiles = 24;
    const QList<QByteArray> bodies = test::awaitTask([](Http2Server* s) -> QCoro::Task<QList<QByteArray>> {
        std::vector<QCoro::Task<QByteArray>> started;
        for (int i = 0; i < kTiles; ++i) started.push_back(tile(s->url(QStringLiteral("/tile/%1").arg(i % 10))));
        QList<QByteArray> out;
        for (auto& task : started) out.append(co_await task);
        co_return out;
    }(&server), 60'000);
    ASSERT_EQ(bodies.size(), kTiles);
    for (int i = 0; i < kTiles; ++i)
        EXPECT_EQ(bodies[i], QByteArray(2048, char('0' + i % 10))) << "tile " << i << ": " << bodies[i].left(200).toStdString();
}

}  // namespace
}  // namespace qn
