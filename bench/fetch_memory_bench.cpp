// Peak memory of one fetch against a server that never ends what it should end (its
// status line, a header line, its header list, a chunk size line, a gzip or deflate body
// with and without a length, chunk lines that carry a byte each), for a page, a picture and a map answer, and for a
// model's streamed answer (also an endless SSE line, endless small events, endless comment
// lines): each fetch runs in a child process of its own and its peak resident size is read
// by the child itself (its VmHWM, written on its standard output at its end: a spawned
// child's rusage would also count the parent's pages it shared until its exec).
// The reference is a minimal Qt program (a QNetworkAccessManager GET of a two-byte
// answer); a fetch passes when it stays within its cap and 8 MiB over it. Prints one line
// per fetch (with what the server got sent before the fetch stopped: what the client read
// and what the sockets on the way hold) and exits 1 when one did not pass.
//
//   fetch_memory_bench

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "agent/providers/OpenAICompatibleBackend.h"
#include "agent/turns/StreamBounds.h"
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
const Target kTargets[] = {{"page", URLIngestor::kMaxPageBytes},
                           {"picture", 64 * kMiB},
                           {"map", 8 * kMiB},
                           {"stream", StreamBounds::kResponseBytes}};

// The answers only a stream of events has: they end at its line or answer bound.
QList<test::HostileCase> streamCases() {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    const QByteArray tiny = "data: {\"choices\":[]}\n\n";
    return {
        {"endless SSE line", {head + "data: {", QByteArray(64 * 1024, 'x'), test::kEndless}, {}},
        {"endless small events", {head, tiny.repeated(2048), test::kEndless}, {}},
        {"endless comment lines", {head, QByteArray(": keep-alive\n").repeated(4096), test::kEndless}, {}},
    };
}

// A model's streamed answer, as a run of the agent reads it.
QCoro::Task<void> streamAnswer(quint16 port) {
    OpenAICompatibleConfig config;
    config.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    config.apiKey = QStringLiteral("sk-bench");
    config.authScheme = OpenAICompatibleAuthScheme::bearer;
    config.supportsStreaming = true;
    config.providerLabel = QStringLiteral("openrouter");
    const auto backend = std::make_shared<OpenAICompatibleBackend>(config, QStringLiteral("some-model"));
    QList<AgentMessage> messages;
    messages.append(AgentMessage(AgentMessage::Role::user, QStringLiteral("hi"), std::nullopt, std::nullopt));
    const OnDelta ignore = [](QString) -> QCoro::Task<void> { co_return; };
    co_await backend->stream(messages, Spell(), QList<AgentTool>(), ignore, CancelToken());
}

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
        } else if (target == QLatin1String("map")) {
            co_await mapHttpGet(url, "fetch_memory_bench", 10'000, cap, CancelToken());
        } else {
            co_await streamAnswer(port);
        }
        std::fprintf(stderr, "    answered\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "    %s\n", e.what());
    }
    QCoreApplication::exit(0);
}

// This process's peak resident size in bytes (VmHWM), on standard output.
int reportPeak(int status) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.startsWith("VmHWM:")) continue;
            std::printf("%lld\n", line.mid(6).trimmed().split(' ').first().toLongLong() * 1024);
        }
    }
    std::fflush(stdout);
    return status;
}

int child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLatin1(argv[2]);
    const auto port = quint16(QByteArray(argv[3]).toUInt());
    if (mode == QLatin1String("reference")) {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
        QObject::connect(reply, &QNetworkReply::finished, &app, [] { QCoreApplication::exit(0); });
        return reportPeak(app.exec());
    }
    QTimer::singleShot(0, [&] { fetch(mode, port, QByteArray(argv[4]).toLongLong()); });
    return reportPeak(app.exec());
}

// The child's peak resident size in bytes, as it reports it.
qint64 peakOf(const char* self, QList<QByteArray> args) {
    QList<char*> argv{const_cast<char*>(self)};
    for (QByteArray& a : args) argv << a.data();
    argv << nullptr;
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    QByteArray said;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    bool ok = false;
    const qint64 peak = said.trimmed().toLongLong(&ok);
    return ok ? peak : -1;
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
        const bool stream = QByteArray(target.name) == "stream";
        QList<test::HostileCase> cases = test::hostileCases(target.cap, stream ? "text/event-stream" : "text/html");
        if (stream) cases += streamCases();
        for (const test::HostileCase& hostile : cases) {
            // Those that end only at a deadline: the page's is a minute.
            if (hostile.slow) continue;
            if (hostile.capOrDeadline && (QByteArray(target.name) == "page" || stream)) continue;
            test::HostileServer server({hostile.answer});
            const qint64 peak = peakOf(resolved, {"--child", target.name, QByteArray::number(server.port()),
                                                  QByteArray::number(target.cap)});
            const qint64 over = peak - reference;
            const bool within = peak > 0 && over <= target.cap + kAllowance;
            passed = passed && within;
            std::printf("%-8s %-26s peak %7.1f MiB, %7.1f over the reference, cap %3lld MiB, %7.1f MiB sent: %s\n",
                        target.name, hostile.name.constData(), double(peak) / kMiB, double(over) / kMiB,
                        static_cast<long long>(target.cap / kMiB), double(server.sent()) / kMiB,
                        within ? "within" : "OVER");
            std::fflush(stdout);
        }
    }
    return passed ? 0 : 1;
}
