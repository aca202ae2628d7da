// Times orvex-note from its start to its first painted main window (it prints
// "first-paint" with QN_BENCH_FIRST_PAINT set) beside the minimal Qt Widgets program
// startup_baseline, the median of several starts each, on a notebook of 1000 cards.
// Also prints the first start on a fresh notebook (the guide content is seeded then).
//
// usage: startup_bench <orvex-note> <startup_baseline>   (needs a display: run under xvfb-run)

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "blocks/Block.h"
#include "blocks/Ulid.h"
#include "store/AppDatabase.h"

namespace {

// One start: milliseconds from launch to the "first-paint" line; none on failure.
std::optional<double> timeStart(const QString& program, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    if (!p.waitForStarted(10000)) return std::nullopt;
    std::optional<double> ms;
    while (t.elapsed() < 60000) {
        if (!p.waitForReadyRead(60000 - static_cast<int>(t.elapsed()))) break;
        bool seen = false;
        while (p.canReadLine()) {
            if (p.readLine().trimmed() == "first-paint") seen = true;
        }
        if (seen) {
            ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
            break;
        }
    }
    p.kill();
    p.waitForFinished(5000);
    return ms;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QList<double> startsOf(const QString& program, const QProcessEnvironment& env, int count) {
    QList<double> out;
    for (int i = 0; i < count; ++i) {
        if (const auto ms = timeStart(program, env)) out.append(*ms);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench <orvex-note> <startup_baseline>\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString baseline = QString::fromLocal8Bit(argv[2]);
    const int cards = qEnvironmentVariableIntValue("QN_BENCH_CARDS") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_CARDS") : 1000;
    const int starts = qEnvironmentVariableIntValue("QN_BENCH_STARTS") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_STARTS") : 10;

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("QN_DATA_DIR", home.filePath("data"));
    env.insert("QN_BENCH_FIRST_PAINT", "1");
    env.remove("QN_UPDATE_BASE_URL");

    // The first start on a fresh notebook seeds the guide content.
    const std::optional<double> firstRun = timeStart(program, env);
    const QList<double> baseRuns = startsOf(baseline, env, starts);

    // Then the notebook grows to `cards` cards of a few paragraphs each.
    {
        qn::AppDatabase db(home.filePath("data/db.sqlite"));
        for (int i = 0; i < cards; ++i) {
            qn::CardRecord c;
            c.id = qn::ULID::generate();
            c.folderID = QStringLiteral("root");
            c.title = QStringLiteral("Card %1").arg(i);
            qn::Block text;
            text.id = qn::ULID::generate();
            text.type = qn::BlockType::Text;
            text.data = qn::BlockData::text(QStringLiteral("Paragraph text of card %1. ").arg(i).repeated(20));
            c.bodyJSON = qn::bodyJSON({text});
            c.createdAt = QDateTime::currentDateTimeUtc().addSecs(-i);
            c.updatedAt = c.createdAt;
            db.insertCard(c);
        }
    }
    const QList<double> appRuns = startsOf(program, env, starts);
    if (!firstRun || appRuns.size() < starts || baseRuns.size() < starts) {
        std::fprintf(stderr, "startup_bench: a program did not paint its window (is there a display?)\n");
        return 1;
    }
    const double shell = median(appRuns);
    const double base = median(baseRuns);
    std::printf("minimal Qt Widgets window     median of %d: %8.1f ms\n", starts, base);
    std::printf("orvex-note, %d cards        median of %d: %8.1f ms   ratio %.2f (target <= 2.00)\n", cards, starts,
                shell, shell / base);
    std::printf("orvex-note, first run (guide seeding):  %8.1f ms   ratio %.2f\n", *firstRun, *firstRun / base);
    return 0;
}
