// The dialog pane against a QPlainTextEdit baseline, measured in the same run:
//  1. first paint of a 2,000-message conversation, and the resident-set growth;
//  2. a 200 KB reply streamed in 20-character pieces: main-thread time per piece (the
//     runner's update, the pane's and the repaint), against appending the same pieces to
//     a QPlainTextEdit and repainting it. Between two pieces the posted layout requests
//     run, as the event loop runs them between two network reads;
//  3. a sent prompt of 1 MB (one word, one line of words, lines of 100 characters) shown
//     in its conversation row, to its first paint, against the selectable label such a
//     row showed it in before (QN_BENCH_PROMPT_KB changes the size; 0 skips it).
// Both sides are measured after a first window has loaded fonts, style and icons; first
// paints are medians of several rounds. Target: each ratio at most 2.
//
// usage: dialog_pane_bench   (offscreen platform unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

#include "Median.h"
#include "agent/turns/InferenceBackend.h"
#include "app/runner/AgentRunner.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Ulid.h"
#include "store/AppDatabase.h"
#include "support/QuietNotebook.h"
#include "ui/dialog/DialogMessageRow.h"
#include "ui/dialog/DialogPaneView.h"
#include "ui/TerminalPalette.h"
#include "ui/Theme.h"

namespace {

using namespace qn;

double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

QString messageText(int i) {
    return i % 2 ? QStringLiteral("Here is the answer to question %1: the plan has three steps, each with a short "
                                  "note on what to check first and what can wait until later.")
                       .arg(i)
                 : QStringLiteral("question %1: what should I do next?").arg(i);
}

// What the event loop does between two network reads: posted layout requests run, then
// the window is painted.
void settleAndPaint(QWidget* w) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents();
    w->repaint();
}

// Streams `pieces` through onDelta as fast as the caller takes them, timing each piece
// with the repaint it causes.
class PieceBackend : public InferenceBackend {
public:
    PieceBackend(QStringList pieces, QWidget* view, QList<double>* perPieceMs)
        : pieces_(std::move(pieces)), view_(view), perPieceMs_(perPieceMs) {}
    QCoro::Task<AgentTurnResult> stream(const QList<AgentMessage>&, const Spell&, const QList<AgentTool>&,
                                        OnDelta onDelta, OnReasoning, CancelToken) override {
        QString all;
        for (const QString& piece : pieces_) {
            QElapsedTimer t;
            t.start();
            auto task = onDelta(piece);
            co_await std::move(task);
            settleAndPaint(view_);
            perPieceMs_->append(double(t.nsecsElapsed()) / 1e6);
            all += piece;
        }
        AgentTurnResult result;
        result.content = all;
        co_return result;
    }

private:
    QStringList pieces_;
    QWidget* view_;
    QList<double>* perPieceMs_;
};

// Shows `w` and turns the event loop until its window is exposed.
void showExposed(QWidget* w) {
    w->show();
    QElapsedTimer t;
    t.start();
    while (!(w->windowHandle() && w->windowHandle()->isExposed()) && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

double mean(const QList<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.isEmpty() ? 0 : sum / double(v.size());
}

using qn::bench::median;

// The first window shown pays for fonts, style and platform set-up: one shown and
// closed first, so that neither side measured below pays for it.
void warmUp() {
    QWidget w;
    auto* edit = new QPlainTextEdit(&w);
    edit->setPlainText(QStringLiteral("warm up"));
    w.resize(300, 200);
    showExposed(&w);
    w.repaint();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    const QByteArray h = QFile::encodeName(home.path());
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("QN_DATA_DIR", h + "/data");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-note-bench"));
    qn::test::markNotebookQuiet();

    const int messages = qEnvironmentVariableIntValue("QN_BENCH_MESSAGES") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_MESSAGES") : 2000;
    const int replyKB = qEnvironmentVariableIntValue("QN_BENCH_REPLY_KB") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_REPLY_KB") : 200;

    // A card whose thread holds the conversation.
    QDir().mkpath(QString::fromLocal8Bit(h + "/data"));
    CardRecord card;
    card.id = ULID::generate();
    card.folderID = QStringLiteral("root");
    card.title = QStringLiteral("Long conversation");
    card.bodyJSON = QStringLiteral("[]");
    card.createdAt = card.updatedAt = QDateTime::currentDateTimeUtc();
    QString allText;
    {
        AppDatabase db(QString::fromLocal8Bit(h + "/data/db.sqlite"));
        db.insertCard(card);
        const ThreadRecord thread = db.fetchOrCreateThread(card.id);
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-messages);
        for (int i = 0; i < messages; ++i) {
            TurnRecord turn;
            turn.id = ULID::generate();
            turn.threadID = thread.id;
            turn.role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
            turn.body = messageText(i);
            turn.createdAt = start.addSecs(i);
            db.insertTurn(turn);
            allText += messageText(i) + QLatin1Char('\n');
        }
    }

    // Prose in lines of 100 characters, a blank line after every fifth.
    QStringList pieces;
    for (int i = 0; i < replyKB * 1024 / 20; ++i) {
        if (i % 25 == 24)
            pieces.append(QStringLiteral("end of a paragraph\n\n"));  // 20 characters
        else if (i % 5 == 4)
            pieces.append(QStringLiteral("and the line ends.\n"));  // 20 characters
        else
            pieces.append(QStringLiteral("streamed text piece "));  // 20 characters
    }
    QList<double> panePieces;
    std::unique_ptr<ui::DialogPaneView> pane;

    AppStore::Options options;
    options.cardListInBackground = false;  // the list at once, as measured before
    options.startBackgroundTasks = false;
    options.loadCreds = [] { return Creds::empty(); };
    options.runner.loadCreds = [] {
        Creds c = Creds::empty();
        c.anthropicAPIKey = QStringLiteral("sk-ant-bench-0123456789");
        return c;
    };
    options.runner.makeBackend = [&](const ModelID&, const Creds&) -> std::shared_ptr<InferenceBackend> {
        return std::make_shared<PieceBackend>(pieces, pane.get(), &panePieces);
    };
    AppStore store(options);
    // A pane without a conversation first: the icons, the plugins that draw them and
    // the fonts are loaded once, before anything is measured.
    {
        ui::DialogPaneView idle(store);
        idle.resize(900, 400);
        showExposed(&idle);
        idle.repaint();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    store.activateRunner(card.id);

    // 1. First paint of the conversation, a few rounds each way (the median counts); the
    // resident-set growth of the first round.
    warmUp();
    QList<double> paneFirstPaints, baseFirstPaints;
    double paneRSS = 0, baseRSS = 0;
    const int rounds = 11;
    std::unique_ptr<QPlainTextEdit> base;
    for (int round = 0; round < rounds; ++round) {
        const bool last = round == rounds - 1;
        pane.reset();
        base.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double rssBefore = residentMB();
        QElapsedTimer t;
        t.start();
        pane = std::make_unique<ui::DialogPaneView>(store);
        pane->resize(900, 400);
        showExposed(pane.get());
        settleAndPaint(pane.get());
        paneFirstPaints.append(double(t.nsecsElapsed()) / 1e6);
        if (round == 0) paneRSS = residentMB() - rssBefore;
        if (!last) pane.reset();

        const double rssBeforeBase = residentMB();
        t.restart();
        base = std::make_unique<QPlainTextEdit>();
        base->setPlainText(allText);
        base->resize(900, 400);
        showExposed(base.get());
        base->moveCursor(QTextCursor::End);
        settleAndPaint(base.get());
        baseFirstPaints.append(double(t.nsecsElapsed()) / 1e6);
        if (round == 0) baseRSS = residentMB() - rssBeforeBase;
    }
    const double paneFirstPaint = median(paneFirstPaints);
    const double baseFirstPaint = median(baseFirstPaints);
    std::printf("conversation of %d messages, first paint (median of %d): pane %.1f ms, QPlainTextEdit %.1f ms, "
                "ratio %.2f\n",
                messages, rounds, paneFirstPaint, baseFirstPaint, paneFirstPaint / std::max(baseFirstPaint, 0.001));
    std::printf("  resident set growth (first round): pane %.1f MB, QPlainTextEdit %.1f MB, ratio %.2f; the pane built "
                "rows for %lld messages\n",
                paneRSS, baseRSS, paneRSS / std::max(baseRSS, 0.01),
                static_cast<long long>(messages - pane->firstBuiltMessage()));

    // 2. A streamed reply.
    AgentRunner* runner = store.agentRunner();
    runner->send(QStringLiteral("write a long answer"));
    QElapsedTimer wait;
    wait.start();
    while ((runner->isStreaming() || panePieces.isEmpty()) && wait.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QList<double> basePieces;
    base->clear();
    for (const QString& piece : pieces) {
        QElapsedTimer p;
        p.start();
        base->moveCursor(QTextCursor::End);
        base->insertPlainText(piece);
        settleAndPaint(base.get());
        basePieces.append(double(p.nsecsElapsed()) / 1e6);
    }
    const double paneMean = mean(panePieces);
    const double baseMean = mean(basePieces);
    std::printf("reply of %d KB in %lld pieces of 20 characters, main-thread time per piece: pane mean %.3f ms "
                "(median %.3f, last 100 %.3f), QPlainTextEdit mean %.3f ms (median %.3f, last 100 %.3f), "
                "ratio of means %.2f\n",
                replyKB, static_cast<long long>(panePieces.size()), paneMean, median(panePieces),
                mean(panePieces.mid(std::max<qsizetype>(0, panePieces.size() - 100))), baseMean, median(basePieces),
                mean(basePieces.mid(std::max<qsizetype>(0, basePieces.size() - 100))),
                paneMean / std::max(baseMean, 0.0001));
    pane.reset();

    // 3. A long sent prompt in its row.
    const int promptKB = qEnvironmentVariableIsSet("QN_BENCH_PROMPT_KB") ? qEnvironmentVariableIntValue("QN_BENCH_PROMPT_KB") : 1024;
    if (promptKB > 0) {
        const qsizetype size = qsizetype(promptKB) * 1024;
        const auto lineOf = [size](const QString& unit, const QString& end) {
            QString text;
            text.reserve(size + unit.size());
            while (text.size() < size) text += unit;
            text.truncate(size - end.size());
            return text + end;
        };
        QString lines;
        while (lines.size() < size) lines += QString(99, QLatin1Char('w')) + QLatin1Char('\n');
        const struct {
            const char* name;
            QString text;
        } prompts[] = {{"one word", lineOf(QStringLiteral("x"), QString())},
                       {"one line of words", lineOf(QStringLiteral("word "), QString())},
                       {"lines of 100 characters", lines}};
        // Shown in a window as wide as the pane above, to its first paint.
        const auto shown = [](const std::function<QWidget*(QWidget*)>& make) {
            QElapsedTimer t;
            t.start();
            QWidget window;
            auto* column = new QVBoxLayout(&window);
            column->addWidget(make(&window));
            column->addStretch(1);
            window.resize(900, 600);
            showExposed(&window);
            settleAndPaint(&window);
            return double(t.nsecsElapsed()) / 1e6;
        };
        for (const auto& prompt : prompts) {
            DialogMessage message;
            message.role = DialogMessage::Role::user;
            message.content = prompt.text;
            QList<double> rowMs;
            for (int round = 0; round < 3; ++round)
                rowMs.append(shown([&](QWidget* parent) { return new ui::DialogMessageRow(message, false, parent); }));
            // The label: once (it takes seconds).
            const double labelMs = shown([&](QWidget* parent) {
                return ui::terminalText(prompt.text, ui::term::green(), ui::TextStyle::body, parent, true);
            });
            std::printf("sent prompt of %d KB, %s, shown in its row to its first paint: row %.1f ms (median of 3), "
                        "selectable label %.1f ms\n",
                        promptKB, prompt.name, median(rowMs), labelMs);
        }
    }
    return 0;
}
