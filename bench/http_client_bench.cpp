// What a large picture costs the program beside the `curl` command. A server in a
// process of its own (node, http_client_bench_server.cjs) sends a 64 MiB picture
// (QN_BENCH_BYTES), once with a Content-Length and once chunked. The program's side is
// the path a picture of image.addFromURL takes: the fetch guard's GET with the picture
// cap, its body written to the content-addressed blob as it arrives (on a file thread:
// digest, file written and synced, renamed into place) in a fresh folder. curl's side is `curl -o FILE`, timed by curl itself (its
// transfer, without its process start). The sides alternate, QN_BENCH_RUNS times each
// (5 by default); the medians and their ratio are printed. Exits 1 when a side stored
// fewer or other bytes than the server sent, or when the program's median passes
// kGoal times curl's.
//
//   http_client_bench

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "ingest/FetchGuard.h"
#include "ingest/ImageFiles.h"
#include "store/Blobs.h"

namespace {

using namespace qn;

constexpr double kGoal = 1.5;

struct Server {
    QProcess process;
    quint16 port = 0;
    qint64 size = 0;
    QString sha256;
};

// Starts the picture server and reads its port, size and digest.
bool startServer(Server& server, qint64 bytes) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        std::fprintf(stderr, "node is not on PATH\n");
        return false;
    }
    server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.process.start(node, {QStringLiteral(QN_BENCH_SERVER_SCRIPT), QString::number(bytes)});
    if (!server.process.waitForStarted(10'000)) return false;
    while (!server.process.canReadLine())
        if (!server.process.waitForReadyRead(60'000)) return false;
    const QList<QByteArray> fields = server.process.readLine().trimmed().split(' ');
    if (fields.size() != 3) return false;
    server.port = quint16(fields[0].toUInt());
    server.size = fields[1].toLongLong();
    server.sha256 = QString::fromLatin1(fields[2]);
    return server.port != 0 && server.size == bytes;
}

QString digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// The picture as the image tool fetches and stores it; milliseconds, or nothing when it
// failed or stored other bytes than the server's.
std::optional<double> programRun(const Server& server, const QUrl& url) {
    const QTemporaryDir folder;
    QElapsedTimer clock;
    clock.start();
    std::optional<BlobRef> blob;
    qint64 stored = -1;
    bool done = false;
    [](FetchGuard guard, QUrl u, QString into, std::optional<BlobRef>* out, qint64* size,
       bool* finished) -> QCoro::Task<void> {
        try {
            FetchOptions options;
            options.maxBytes = kMaxImageBytes;
            options.tooLargeText = QStringLiteral("the image is larger than 64 MiB");
            auto opening = guard.open(u, options);
            const std::unique_ptr<FetchStream> response = co_await std::move(opening);
            if (response->head().status == 200) {
                FetchStream* body = response.get();
                auto storing = writeBlobFrom(into, [body] { return body->read(); });
                *out = co_await std::move(storing);
                if (*out) *size = (*out)->size;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "program: %s\n", e.what());
        }
        *finished = true;
    }(FetchGuard::permittingLoopbackPort(server.port), url, folder.path(), &blob, &stored, &done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!blob || stored != server.size || QFileInfo(blob->path).size() != server.size || blob->sha256 != server.sha256 ||
        digestOf(blob->path) != server.sha256) {
        std::fprintf(stderr, "program: stored %lld of %lld bytes, or other bytes\n", (long long)stored,
                     (long long)server.size);
        return std::nullopt;
    }
    return ms;
}

// `curl -o FILE`: its own transfer time in milliseconds, or nothing when it failed or
// wrote other bytes than the server's.
std::optional<double> curlRun(const Server& server, const QUrl& url) {
    const QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("picture"));
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"), file,
                                        QStringLiteral("-w"), QStringLiteral("%{time_total}"), url.toString()});
    if (!curl.waitForFinished(300'000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl: %s\n", curl.readAllStandardError().constData());
        return std::nullopt;
    }
    bool ok = false;
    const double seconds = curl.readAllStandardOutput().trimmed().toDouble(&ok);
    if (!ok || QFileInfo(file).size() != server.size || digestOf(file) != server.sha256) {
        std::fprintf(stderr, "curl: wrote %lld of %lld bytes, or other bytes\n", (long long)QFileInfo(file).size(),
                     (long long)server.size);
        return std::nullopt;
    }
    return seconds * 1000;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// False when a run failed or the program's median passed the goal.
bool compare(const char* name, const Server& server, const QString& path, int runs) {
    const QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port).arg(path));
    std::vector<double> program;
    std::vector<double> curl;
    for (int i = 0; i < runs; ++i) {
        // Who goes first alternates too, so neither side always finds the caches warm.
        for (int side = 0; side < 2; ++side) {
            const bool programTurn = (side == 0) == (i % 2 == 0);
            const std::optional<double> ms = programTurn ? programRun(server, url) : curlRun(server, url);
            if (!ms) {
                std::printf("%-24s FAILED: %s did not store the whole picture\n", name, programTurn ? "program" : "curl");
                return false;
            }
            (programTurn ? program : curl).push_back(*ms);
        }
    }
    const double programMs = median(program);
    const double curlMs = median(curl);
    const double ratio = programMs / std::max(curlMs, 0.001);
    const bool within = ratio <= kGoal;
    std::printf("%-24s program %8.1f ms, curl -o %8.1f ms (medians of %d), ratio %.2f: %s\n", name, programMs, curlMs,
                runs, ratio, within ? "within" : "SLOWER");
    std::fflush(stdout);
    return within;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 bytes = qEnvironmentVariableIntValue("QN_BENCH_BYTES") > 0
                             ? qEnvironmentVariableIntValue("QN_BENCH_BYTES")
                             : kMaxImageBytes;
    const int runs = qEnvironmentVariableIntValue("QN_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_RUNS") : 5;
    Server server;
    if (!startServer(server, bytes)) {
        std::fprintf(stderr, "the picture server did not start\n");
        return 1;
    }
    const QString size = QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'g', 4);
    bool passed = compare(qPrintable(size + QStringLiteral(" with a length")), server, QStringLiteral("/length"), runs);
    passed = compare(qPrintable(size + QStringLiteral(", chunked")), server, QStringLiteral("/chunked"), runs) && passed;
    server.process.closeWriteChannel();
    if (!server.process.waitForFinished(10'000)) server.process.kill();
    return passed ? 0 : 1;
}
