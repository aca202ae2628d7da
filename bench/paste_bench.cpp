// Large pastes and large cards, each beside a bare QPlainTextEdit taking the same text in
// the same run:
//  - a paste of 1, 2, 8 and 40 MB of log lines at the end of a card's text block (the card
//    editor as the program shows it), through the program's paste path (the clipboard set
//    in this process, Ctrl+V through the application's event filter);
//  - a paste of 1 MB into the prompt field, as one word without spaces and as one line of
//    words (the bare QPlainTextEdit wraps as the field does for that text: anywhere for the
//    word, at word boundaries for the line);
//  - opening a card of one text block of each size (the bare editor is given the text);
//  - a paste of, and opening a card of, one line of 200 KB and of 1 MB without spaces (the
//    bare editor wraps it anywhere, as the card's text view does for such a text).
// For each: the time until the text is in (and the view idle), and the longest stall of
// the window's thread (the longest gap between two turns of the event loop, a zero-interval
// heartbeat timer measuring them). Goal: total within 2x and longest stall within 1.5x of
// the bare QPlainTextEdit.
//
// usage: paste_bench   (offscreen platform unless QT_QPA_PLATFORM is set; QN_BENCH_SIZES
//                       "1 2 8 40" the card sizes in MB)

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "Median.h"
#include "QuietStore.h"
#include "app/editor/CardWorkingCopy.h"
#include "app/store/AppStore.h"
#include "blocks/Ulid.h"
#include "ui/AppInput.h"
#include "ui/dialog/DialogPaneView.h"
#include "ui/dialog/PromptTextEdit.h"
#include "ui/editor/BlockRow.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/MarkdownHighlighter.h"
#include "ui/editor/QNTextView.h"
#include "ui/editor/RichTextBlock.h"
#include "ui/TerminalPalette.h"

using namespace qn;

namespace {

struct Run {
    double totalMs = 0;    // until the text was in and the view idle
    double longestMs = 0;  // the longest gap between two turns of the event loop
};

// Runs `start` on a turn of the event loop, then turns it until `done` holds (at most five
// minutes).
Run measure(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer clock;
    Run r;
    qint64 last = 0;
    bool started = false;
    QEventLoop loop;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        qint64 now = clock.nsecsElapsed();
        r.longestMs = std::max(r.longestMs, double(now - last) / 1e6);
        if (!started) {
            started = true;
            start();
            now = clock.nsecsElapsed();
            r.longestMs = std::max(r.longestMs, double(now - last) / 1e6);
        }
        last = now;
        if (done() || now > qint64(300000) * 1000000) {
            r.totalMs = double(now) / 1e6;
            loop.quit();
        }
    });
    clock.start();
    beat.start();
    loop.exec();
    return r;
}

// Log lines, about `bytes` characters; `gap` between them (an empty one: one word, without
// spaces either).
QString logText(qsizetype bytes, const QString& gap = QStringLiteral("\n")) {
    QString text;
    text.reserve(bytes + 80);
    for (int i = 0; text.size() < bytes; ++i) {
        text += QStringLiteral("2026-12-13T10:%1:%2Z INFO worker %3 finished step %4")
                    .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 7)
                    .arg(i) +
                gap;
    }
    if (gap.isEmpty()) text.remove(QLatin1Char(' '));
    return text.left(bytes);
}

// Turns the event loop for a while: what showing a widget set off (its first layout and
// paint) is done before a measure.
void settle(int ms = 300) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void ctrlV(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(w, &release);
}

ui::QNTextView* textView(ui::CardEditorView* editor) {
    if (!editor || editor->rows().isEmpty()) return nullptr;
    auto* text = qobject_cast<ui::RichTextBlock*>(editor->rows().first()->content());
    return text ? text->textView() : nullptr;
}

// The card's text holds `chars` characters, all in, laid out and styled.
bool cardIn(ui::CardEditorView* editor, qsizetype chars) {
    ui::QNTextView* v = textView(editor);
    return v && !v->isLoading() && !v->isPasting() && !v->highlighter()->isStyling() && v->isLaidOut() &&
           v->document()->characterCount() - 1 >= chars;
}

bool plainIn(const QPlainTextEdit* plain, qsizetype chars) {
    return plain && plain->document()->characterCount() - 1 >= chars;
}

std::unique_ptr<QPlainTextEdit> bare(QTextOption::WrapMode wrap = QTextOption::WrapAtWordBoundaryOrAnywhere,
                                     QSize size = QSize(900, 700)) {
    auto plain = std::make_unique<QPlainTextEdit>();
    plain->setWordWrapMode(wrap);
    plain->resize(size);
    plain->show();
    settle();
    plain->setFocus();
    return plain;
}

// A card of one text block holding `text`.
QString addCard(AppStore& store, const QString& text) {
    const QStringList before = [&] {
        QStringList ids;
        for (const auto& c : store.cards().toList()) ids << c.id;
        return ids;
    }();
    store.newCard();
    QString id;
    for (const auto& c : store.cards().toList()) {
        if (!before.contains(c.id)) id = c.id;
    }
    store.cardWriter().edit(id, [&](CardRecord& card, QList<Block>& stored) {
        card.title = QStringLiteral("Large");
        stored = {Block{ULID::generate(), BlockType::Text, BlockData::text(text), std::nullopt, std::nullopt}};
    });
    return id;
}

// The median of each figure.
Run medianRun(const QList<Run>& runs) {
    QList<double> total, longest;
    for (const Run& r : runs) {
        total << r.totalMs;
        longest << r.longestMs;
    }
    return {bench::median(total), bench::median(longest)};
}

int failures = 0;

void report(const QString& what, const Run& ours, const Run& plain) {
    const double total = plain.totalMs > 0 ? ours.totalMs / plain.totalMs : 0;
    const double stall = plain.longestMs > 0 ? ours.longestMs / plain.longestMs : 0;
    const bool met = total <= 2.0 && stall <= 1.5;
    if (!met) ++failures;
    std::printf("%-34s total %9.1f ms, longest stall %8.1f ms | bare %9.1f ms, %8.1f ms | ratio %5.2f, %5.2f | %s\n",
                qPrintable(what), ours.totalMs, ours.longestMs, plain.totalMs, plain.longestMs, total, stall,
                met ? "goal met" : "goal NOT met");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench::useOwnHome(home);
    qputenv("QN_DATA_DIR", QFile::encodeName(home.filePath("data")));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("orvex-note-bench");
    QCoreApplication::setApplicationName("orvex-note-bench");
    ui::AppInput input;  // the program's paste path
    AppStore store(bench::quietStoreOptions());

    QList<int> sizes{1, 2, 8, 40};
    if (qEnvironmentVariableIsSet("QN_BENCH_SIZES")) {
        sizes.clear();
        for (const QString& s : qEnvironmentVariable("QN_BENCH_SIZES").split(QLatin1Char(' '), Qt::SkipEmptyParts))
            sizes << s.toInt();
    }
    std::printf("goal: total within 2x and longest stall within 1.5x of a bare QPlainTextEdit\n");

    // The prompt field: 1 MB as one word and as one line of words.
    {
        store.newCard();
        store.activateRunner(store.cards().first().id);
        const struct {
            const char* name;
            QString text;
            QTextOption::WrapMode bareWrap;
        } prompts[] = {
            {"prompt, 1 MB one word", logText(1 << 20, QString()), QTextOption::WrapAnywhere},
            {"prompt, 1 MB one line of words", logText(1 << 20, QStringLiteral(" ")),
             QTextOption::WrapAtWordBoundaryOrAnywhere},
        };
        // Three rounds, the two sides alternating; the medians (the first round pays for
        // the font's first use, whichever side comes first).
        for (const auto& p : prompts) {
            QApplication::clipboard()->setText(p.text);
            QList<Run> ours, theirs;
            for (int round = 0; round < 3; ++round) {
                auto pane = std::make_unique<ui::DialogPaneView>(store);
                pane->resize(700, 360);
                pane->show();
                settle();
                auto* field = pane->findChild<ui::PromptTextEdit*>(QStringLiteral("promptInput"));
                field->setFocus();
                ours << measure([&] { ctrlV(field); }, [&] { return plainIn(field, p.text.size()); });
                const int width = field->width();
                pane.reset();
                std::unique_ptr<QPlainTextEdit> plain = bare(p.bareWrap, QSize(width, 200));
                plain->setFont(ui::monoFont(ui::TextStyle::body));
                settle();
                theirs << measure([&] { ctrlV(plain.get()); }, [&] { return plainIn(plain.get(), p.text.size()); });
            }
            report(QString::fromLatin1(p.name), medianRun(ours), medianRun(theirs));
        }
    }

    // A paste at the end of a card of a few lines.
    const auto cardPaste = [&](const QString& what, const QString& text, QTextOption::WrapMode bareWrap) {
        const QString id = addCard(store, QStringLiteral("A few lines\nbefore the paste\n"));
        auto editor = std::make_unique<ui::CardEditorView>(store, id);
        editor->resize(900, 700);
        editor->show();
        const qsizetype small = QStringLiteral("A few lines\nbefore the paste\n").size();
        measure([] {}, [&] { return cardIn(editor.get(), small); });
        settle();
        ui::QNTextView* view = textView(editor.get());
        view->setFocus();
        view->moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(text);
        const Run ours = measure([&] { ctrlV(view); }, [&] { return cardIn(editor.get(), small + text.size()); });
        if (QMessageBox* dialog = editor->pasteDialog()) dialog->close();
        editor.reset();
        std::unique_ptr<QPlainTextEdit> plain = bare(bareWrap);
        plain->setPlainText(QStringLiteral("A few lines\nbefore the paste\n"));
        plain->moveCursor(QTextCursor::End);
        const Run theirs =
            measure([&] { ctrlV(plain.get()); }, [&] { return plainIn(plain.get(), small + text.size()); });
        report(what, ours, theirs);
    };
    // Opening a card of one text block holding `text`.
    const auto cardOpen = [&](const QString& what, const QString& text, QTextOption::WrapMode bareWrap) {
        const QString id = addCard(store, text);
        std::unique_ptr<ui::CardEditorView> editor;
        const Run ours = measure(
            [&] {
                editor = std::make_unique<ui::CardEditorView>(store, id);
                editor->resize(900, 700);
                editor->show();
            },
            [&] { return cardIn(editor.get(), text.size()); });
        editor.reset();
        std::unique_ptr<QPlainTextEdit> plain;
        const Run theirs = measure(
            [&] {
                plain = std::make_unique<QPlainTextEdit>();
                plain->setWordWrapMode(bareWrap);
                plain->resize(900, 700);
                plain->setPlainText(text);
                plain->show();
            },
            [&] { return plainIn(plain.get(), text.size()); });
        report(what, ours, theirs);
    };

    // One line without spaces (an encoded file, a minified log line) pasted into a card
    // and opened: the bare editor wraps it anywhere, as the card's text does.
    for (const int kb : {200, 1024}) {
        const QString word = logText(qsizetype(kb) << 10, QString());
        cardPaste(QStringLiteral("card paste, %1 KB one word").arg(kb), word, QTextOption::WrapAnywhere);
        cardOpen(QStringLiteral("open a card, %1 KB one word").arg(kb), word, QTextOption::WrapAnywhere);
    }

    for (const int mb : sizes) {
        const QString text = logText(qsizetype(mb) << 20);
        cardPaste(QStringLiteral("card paste, %1 MB").arg(mb), text, QTextOption::WrapAtWordBoundaryOrAnywhere);
        cardOpen(QStringLiteral("open a card, %1 MB").arg(mb), text, QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    QApplication::clipboard()->clear();
    // What the editors left to be deleted goes before the store does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("%d of the goals not met\n", failures);
    return 0;
}
