// Throughput of the program's HTTP client beside the `curl` command, against the same
// local server: a 64 MiB picture (one body with a length) and a stream of 100,000
// server-sent events (chunked), each read to its end and thrown away. Each side runs
// five times; the best time of each is compared. Prints the times and the ratio and
// exits 1 when the client takes more than 1.2 times curl's time.
//
//   http_client_bench

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <cstdio>

#include "net/HttpClient.h"
#include "support/HostileServer.h"

namespace {

using namespace qn;

constexpr int kRounds = 5;
constexpr double kGoal = 1.2;

QCoro::Task<qint64> readThrough(QUrl url) {
    HttpCall call;
    call.url = std::move(url);
    auto transfer = co_await HttpTransfer::start(std::move(call), CancelToken());
    qint64 bytes = 0;
    for (;;) {
        const QByteArray chunk = co_await transfer->read();
        if (chunk.isEmpty()) break;
        bytes += chunk.size();
    }
    co_return bytes;
}

qint64 clientMs(const QUrl& url, qint64 expected) {
    QElapsedTimer clock;
    clock.start();
    qint64 got = -1;
    bool done = false;
    [](QUrl u, qint64* out, bool* finished) -> QCoro::Task<void> {
        try {
            *out = co_await readThrough(std::move(u));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "client: %s\n", e.what());
        }
        *finished = true;
    }(url, &got, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 ms = clock.elapsed();
    if (got != expected) std::fprintf(stderr, "client read %lld of %lld bytes\n", (long long)got, (long long)expected);
    return ms;
}

qint64 curlMs(const QUrl& url) {
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        url.toString()});
    curl.waitForFinished(-1);
    return clock.elapsed();
}

bool compare(const char* name, const test::HostileServer::Answer& answer, qint64 bodyBytes) {
    QList<test::HostileServer::Answer> answers;
    for (int i = 0; i < 2 * kRounds; ++i) answers.append(answer);
    test::HostileServer server(answers);
    const QUrl url(server.url(QStringLiteral("/x")));
    qint64 bestClient = std::numeric_limits<qint64>::max();
    qint64 bestCurl = std::numeric_limits<qint64>::max();
    for (int i = 0; i < kRounds; ++i) {
        bestClient = std::min(bestClient, clientMs(url, bodyBytes));
        bestCurl = std::min(bestCurl, curlMs(url));
    }
    const double ratio = double(bestClient) / double(std::max<qint64>(bestCurl, 1));
    const bool within = ratio <= kGoal;
    std::printf("%-22s client %6lld ms, curl %6lld ms, ratio %.2f: %s\n", name, (long long)bestClient,
                (long long)bestCurl, ratio, within ? "within" : "SLOWER");
    std::fflush(stdout);
    return within;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 pictureBytes = 64LL * 1024 * 1024;
    QByteArray picture(pictureBytes, 'p');
    const test::HostileServer::Answer pictureAnswer = test::plainAnswer(picture, "image/png");

    QByteArray events;
    for (int i = 0; i < 100'000; ++i)
        events += "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"w" +
                  QByteArray::number(i) + "\"}}\n\n";
    QByteArray chunked;
    for (qsizetype at = 0; at < events.size(); at += 4096) {
        const QByteArray piece = events.mid(at, 4096);
        chunked += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const test::HostileServer::Answer streamAnswer{
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
            chunked,
        {}, 0, true};

    bool passed = compare("64 MiB picture", pictureAnswer, pictureBytes);
    passed = compare("100,000-event stream", streamAnswer, events.size()) && passed;
    return passed ? 0 : 1;
}
