// The card editor's speed goals, each beside a plain Qt baseline measured in the same run:
// - open a card of 1000 mixed Markdown text blocks to its first paint (target: at most 4x
//   one QTextEdit holding the same texts);
// - one keystroke in a 100 KB text block to its highlighted repaint (target: at most 2x a
//   QTextEdit whose stock QSyntaxHighlighter runs the same patterns paragraph by paragraph).
// The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSyntaxHighlighter>
#include <QTemporaryDir>
#include <QTextEdit>
#include <cstdio>
#include <map>

#include "QuietStore.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Ulid.h"
#include "store/AppDatabase.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"

using namespace qn;

namespace {

QString paragraph(int i) {
    static const QStringList forms{
        QStringLiteral("# Heading %1"), QStringLiteral("Some **bold** and *italic* words in line %1."),
        QStringLiteral("- [ ] task %1 with `code`"), QStringLiteral("> quoted %1"),
        QStringLiteral("A plain sentence about item %1 that runs on for a while to fill the line."),
        QStringLiteral("~~struck %1~~ and \u2726 a star")};
    return forms[i % forms.size()].arg(i);
}

QString blockText(int i) { return paragraph(i) + QLatin1Char('\n') + paragraph(i + 1) + QLatin1Char('\n') + paragraph(i + 2); }

int blockCount() {
    const int n = qEnvironmentVariableIntValue("QN_BENCH_BLOCKS");
    return n > 0 ? n : 1000;
}

struct Notebook {
    QTemporaryDir dir;
    std::unique_ptr<AppStore> store;
    QString cardID;

    Notebook() {
        qputenv("QN_DATA_DIR", QFile::encodeName(dir.filePath("data")));
        store = std::make_unique<AppStore>(bench::quietStoreOptions());
        QList<Block> blocks;
        for (int i = 0; i < blockCount(); ++i)
            blocks.append(Block{ULID::generate(), BlockType::Text, BlockData::text(blockText(i)), std::nullopt, std::nullopt});
        store->newCard();
        cardID = store->cards().first().id;
        store->cardWriter().edit(cardID, [&](CardRecord& card, QList<Block>& stored) {
            card.title = QStringLiteral("Bench");
            stored = blocks;
        });
    }
};

std::unique_ptr<Notebook>& notebookSlot() {
    static std::unique_ptr<Notebook> n;
    return n;
}

Notebook& notebook() {
    if (!notebookSlot()) notebookSlot() = std::make_unique<Notebook>();
    return *notebookSlot();
}

void settlePaint(QWidget* w) {
    w->show();
    QApplication::processEvents();
    w->repaint();
}

void BM_OpenCard(benchmark::State& state) {
    Notebook& n = notebook();
    for (auto _ : state) {
        ui::CardEditorView editor(*n.store, n.cardID);
        editor.resize(800, 700);
        settlePaint(&editor);
    }
}

void BM_OpenPlainTextEdit(benchmark::State& state) {
    QStringList texts;
    for (int i = 0; i < blockCount(); ++i) texts << blockText(i);
    const QString all = texts.join(QStringLiteral("\n\n"));
    for (auto _ : state) {
        QTextEdit edit;
        edit.resize(800, 700);
        edit.setPlainText(all);
        settlePaint(&edit);
    }
}

// A stock highlighter: the same patterns run on each paragraph's own text.
class PerParagraph : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override {
        static const QList<QRegularExpression> patterns = [] {
            QList<QRegularExpression> p;
            for (const char* s : {"```[\\w]*\\n[\\s\\S]*?```", "^### .+", "^## .+", "^# .+",
                                  "\\*\\*(?!\\s)(.+?)(?<!\\s)\\*\\*", "(?<!\\*)\\*(?!\\*)(?!\\s)(.+?)(?<!\\s)\\*(?!\\*)",
                                  "~~(.+?)~~", "`[^`\\n]+`", "^> .+", "^- \\[ \\] ", "^- \\[x\\] ", "^---+$",
                                  "\u2726", "^[\u2726\\s]+$"}) {
                QRegularExpression re(QString::fromUtf8(s), QRegularExpression::UseUnicodePropertiesOption);
                re.optimize();
                p.append(re);
            }
            return p;
        }();
        QTextCharFormat f;
        f.setFontWeight(QFont::Bold);
        for (const QRegularExpression& re : patterns) {
            auto it = re.globalMatch(text);
            while (it.hasNext()) {
                const auto m = it.next();
                setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), f);
            }
        }
    }
};

QString hundredKB() {
    QString text;
    int i = 0;
    while (text.size() < 100 * 1024) text += paragraph(i++) + QLatin1Char('\n');
    return text;
}

template <typename View>
void typeInto(benchmark::State& state, View& view) {
    view.resize(800, 700);
    view.show();
    QApplication::processEvents();
    QTextCursor c(view.document());
    c.setPosition(view.document()->characterCount() / 2);
    for (auto _ : state) {
        c.insertText(QStringLiteral("x"));
        view.viewport()->repaint();
    }
}

void BM_KeystrokeQNTextView(benchmark::State& state) {
    ui::QNTextView view;
    view.setPlainText(hundredKB());
    typeInto(state, view);
}

void BM_KeystrokeStockHighlighter(benchmark::State& state) {
    QTextEdit view;
    view.setPlainText(hundredKB());
    PerParagraph highlighter(view.document());
    typeInto(state, view);
}

BENCHMARK(BM_OpenCard)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenPlainTextEdit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeystrokeQNTextView)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_KeystrokeStockHighlighter)->Unit(benchmark::kMillisecond)->Iterations(50);

// Prints each goal's ratio from the mean real times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* a, const char* b) {
            const double x = times_[a], y = times_[b];
            return y > 0 ? x / y : 0.0;
        };
        std::printf("open %d text blocks / plain QTextEdit: %.2fx (goal <= 4)\n", blockCount(),
                    ratio("BM_OpenCard/iterations:5", "BM_OpenPlainTextEdit/iterations:5"));
        std::printf("keystroke in 100 KB / stock highlighter: %.2fx (goal <= 2)\n",
                    ratio("BM_KeystrokeQNTextView/iterations:50", "BM_KeystrokeStockHighlighter/iterations:50"));
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench::useOwnHome(home);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("orvex-note-bench");
    QCoreApplication::setApplicationName("orvex-note-bench");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    notebookSlot().reset();  // the store goes while the application still runs
    return 0;
}
