// Peak memory of one fetch against a server that never ends what it should end (its
// status line, a header line, its header list, a chunk size line, a gzip or deflate body
// with and without a length, chunk lines that carry a byte each), for a page, a picture and a map answer: each fetch runs in
// a child process of its own and its peak resident size is read from outside (wait4).
// The reference is a minimal Qt program (a QNetworkAccessManager GET of a two-byte
// answer); a fetch passes when it stays within its cap and 8 MiB over it. Prints one line
// per fetch and exits 1 when one did not pass.
//
//   fetch_memory_bench

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "ingest/FetchGuard.h"
#include "ingest/URLIngestor.h"
#include "maps/MapHttp.h"
#include "support/HostileServer.h"

extern char** environ;

namespace {

using namespace qn;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kAllowance = 8 * kMiB;

struct Target {
    const char* name;
    qint64 cap;
};
const Target kTargets[] = {{"page", URLIngestor::kMaxPageBytes}, {"picture", 64 * kMiB}, {"map", 8 * kMiB}};

QCoro::Task<void> fetch(QString target, quint16 port, qint64 cap) {
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    try {
        if (target == QLatin1String("page")) {
            const URLIngestor ingestor(FetchGuard::permittingLoopbackPort(port));
            co_await ingestor.fetchHTML(url);
        } else if (target == QLatin1String("picture")) {
            FetchOptions options;
            options.maxBytes = cap;
            options.tooLargeText = QStringLiteral("the picture is larger than its cap");
            options.deadlineMs = 10'000;
            co_await FetchGuard::permittingLoopbackPort(port).get(url, options);
        } else {
            co_await mapHttpGet(url, "fetch_memory_bench", 10'000, cap, CancelToken());
        }
        std::fprintf(stderr, "    answered\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "    %s\n", e.what());
    }
    QCoreApplication::exit(0);
}

int child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLatin1(argv[2]);
    const auto port = quint16(QByteArray(argv[3]).toUInt());
    if (mode == QLatin1String("reference")) {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
        QObject::connect(reply, &QNetworkReply::finished, &app, [] { QCoreApplication::exit(0); });
        return app.exec();
    }
    QTimer::singleShot(0, [&] { fetch(mode, port, QByteArray(argv[4]).toLongLong()); });
    return app.exec();
}

// The child's peak resident size in bytes.
qint64 peakOf(const char* self, QList<QByteArray> args) {
    QList<char*> argv{const_cast<char*>(self)};
    for (QByteArray& a : args) argv << a.data();
    argv << nullptr;
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    return qint64(usage.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && QByteArray(argv[1]) == "--child") return child(argc, argv);
    const char* self = "/proc/self/exe";
    char resolved[4096];
    const ssize_t n = ::readlink(self, resolved, sizeof resolved - 1);
    if (n <= 0) return 2;
    resolved[n] = '\0';
    qint64 reference = 0;
    {
        test::HostileServer server({test::plainAnswer()});
        reference = peakOf(resolved, {"--child", "reference", QByteArray::number(server.port())});
    }
    std::printf("reference (minimal Qt GET): %.1f MiB\n", double(reference) / kMiB);
    bool passed = true;
    for (const Target& target : kTargets) {
        for (const test::HostileCase& hostile : test::hostileCases(target.cap)) {
            // Those that end only at a deadline: the page's is a minute.
            if (hostile.slow) continue;
            if (hostile.capOrDeadline && QByteArray(target.name) == "page") continue;
            test::HostileServer server({hostile.answer});
            const qint64 peak = peakOf(resolved, {"--child", target.name, QByteArray::number(server.port()),
                                                  QByteArray::number(target.cap)});
            const qint64 over = peak - reference;
            const bool within = peak > 0 && over <= target.cap + kAllowance;
            passed = passed && within;
            std::printf("%-8s %-26s peak %7.1f MiB, %7.1f over the reference, cap %3lld MiB: %s\n", target.name,
                        hostile.name.constData(), double(peak) / kMiB,
                        double(over) / kMiB, static_cast<long long>(target.cap / kMiB), within ? "within" : "OVER");
            std::fflush(stdout);
        }
    }
    return passed ? 0 : 1;
}
