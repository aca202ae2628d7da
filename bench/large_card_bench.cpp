// The card editor with a card of one 2 MB Markdown text block: for each step, the longest
// time the main thread keeps the event loop from running (a zero-interval heartbeat timer
// measures the gaps between its turns) from the input until the editor is idle again,
// beside a plain QTextEdit holding the same text and taking the same input (keys while the
// text still goes in: medians of alternating runs). Then a card of
// as many words no dictionary holds (a pasted log, another language: every word is marked
// misspelt where it shows), opened and typed in. Goal: no stall over 100 ms.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include "QuietStore.h"
#include "app/editor/CardWorkingCopy.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Ulid.h"
#include "ui/editor/BlockRow.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/MarkdownHighlighter.h"
#include "ui/editor/QNTextView.h"
#include "ui/editor/RichTextBlock.h"

using namespace qn;

namespace {

QString line(int i) {
    static const QStringList forms{
        QStringLiteral("# Heading %1"), QStringLiteral("Some **bold** and *italic* words in line %1."),
        QStringLiteral("- [ ] task %1 with `code`"), QStringLiteral("> quoted %1"),
        QStringLiteral("A plain sentence about item %1 that runs on for a while to fill the line."),
        QStringLiteral("~~struck %1~~ and \u2726 a star")};
    return forms[i % forms.size()].arg(i);
}

// Markdown of about `bytes` characters, with a fenced code block every 200 lines (a fence
// typed at the top pairs with each of them anew: everything after it changes style).
QString markdown(qsizetype bytes) {
    QString text;
    int i = 0;
    while (text.size() < bytes) {
        if (i % 200 == 199) {
            text += QStringLiteral("```\nlet x = %1;\n```\n").arg(i);
        } else {
            text += line(i) + QLatin1Char('\n');
        }
        ++i;
    }
    return text;
}

// Words no dictionary holds, about `bytes` characters, ten to a line.
QString unknownWords(qsizetype bytes) {
    QString text;
    for (int i = 0; text.size() < bytes; ++i) {
        QString word = QStringLiteral("zq");
        for (int n = i; n > 0; n /= 26) word += QChar(u'a' + n % 26);
        text += word + (i % 10 == 9 ? QLatin1Char('\n') : QLatin1Char(' '));
    }
    return text;
}

// Log lines with many repeats, about `bytes` characters.
QString logPaste(qsizetype bytes) {
    QString text;
    int i = 0;
    while (text.size() < bytes) {
        text += QStringLiteral("2026-01-01 12:%1:00 INFO worker %2 finished job %3\n")
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 7)
                    .arg(i % 13);
        ++i;
    }
    return text;
}

struct Stall {
    double longestMs = 0;
    double totalMs = 0;
};

// Runs `steps` on successive turns of the event loop, then lets it run until `idle` holds
// for `settleMs` (at most two minutes); the longest gap between two turns is the stall.
Stall measure(const QList<std::function<void()>>& steps, const std::function<bool()>& idle, int settleMs) {
    // With QN_BENCH_MARKS set, each measure's start and end on the monotonic clock go to
    // stderr (to cut a profile recorded with that clock into the steps).
    const bool marks = qEnvironmentVariableIsSet("QN_BENCH_MARKS");
    const auto monotonicNs = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const auto mark = [&](const char* what, qint64 ns) {
        if (marks) std::fprintf(stderr, "mark %s %lld.%09lld\n", what, ns / 1000000000, ns % 1000000000);
    };
    const qint64 base = monotonicNs();
    mark("start", base);
    qint64 gapFrom = 0, gapTo = 0;
    QElapsedTimer clock;
    Stall s;
    qint64 last = 0, idleSince = -1, lastStep = 0;
    qsizetype next = 0;
    QEventLoop loop;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        qint64 now = clock.nsecsElapsed();
        const auto gap = [&] {
            if (double(now - last) / 1e6 <= s.longestMs) return;
            s.longestMs = double(now - last) / 1e6;
            gapFrom = last;
            gapTo = now;
        };
        gap();
        last = now;
        if (next < steps.size()) {
            steps[next++]();
            now = clock.nsecsElapsed();
            gap();
            last = lastStep = now;
            return;
        }
        if (idle()) {
            if (idleSince < 0) idleSince = now;
            if (now - idleSince > qint64(settleMs) * 1000000) {
                s.totalMs = double(idleSince) / 1e6;
                loop.quit();
            }
        } else {
            idleSince = -1;
        }
        if (now > qint64(120000) * 1000000) {
            s.totalMs = double(now) / 1e6;
            loop.quit();
        }
    });
    clock.start();
    beat.start();
    loop.exec();
    mark("end", monotonicNs());
    mark("longest-from", base + gapFrom);
    mark("longest-to", base + gapTo);
    return s;
}

qsizetype benchChars() {
    const int mb = qEnvironmentVariableIntValue("QN_BENCH_MB");
    return qsizetype(mb > 0 ? mb : 2) * 1024 * 1024;
}

struct Notebook {
    QTemporaryDir dir;
    std::unique_ptr<AppStore> store;
    QString cardID;

    // A second card holding one text block of `text`.
    QString addCard(const QString& text) {
        store->newCard();
        QString id;
        for (const auto& card : store->cards().toList()) {
            if (card.id != cardID) id = card.id;
        }
        store->cardWriter().edit(id, [&](CardRecord& card, QList<Block>& stored) {
            card.title = QStringLiteral("Unknown words");
            stored = {Block{ULID::generate(), BlockType::Text, BlockData::text(text), std::nullopt, std::nullopt}};
        });
        return id;
    }

    explicit Notebook(const QString& text) {
        qputenv("QN_DATA_DIR", QFile::encodeName(dir.filePath("data")));
        store = std::make_unique<AppStore>(bench::quietStoreOptions());
        store->newCard();
        cardID = store->cards().first().id;
        store->cardWriter().edit(cardID, [&](CardRecord& card, QList<Block>& stored) {
            card.title = QStringLiteral("Large");
            stored = {Block{ULID::generate(), BlockType::Text, BlockData::text(text), std::nullopt, std::nullopt}};
        });
    }
};

ui::QNTextView* textView(ui::CardEditorView* editor) {
    if (editor->rows().isEmpty()) return nullptr;
    auto* text = qobject_cast<ui::RichTextBlock*>(editor->rows().first()->content());
    return text ? text->textView() : nullptr;
}

bool editorIdle(ui::CardEditorView* editor) {
    ui::QNTextView* v = textView(editor);
    return v && !v->isLoading() && !v->highlighter()->isStyling() && v->isLaidOut();
}

void report(const char* what, const Stall& ours, const Stall& plain) {
    std::printf("%-34s longest stall %8.1f ms (done after %8.1f ms) | plain QTextEdit %8.1f ms (%8.1f ms)\n", what,
                ours.longestMs, ours.totalMs, plain.longestMs, plain.totalMs);
    std::fflush(stdout);
}

QList<std::function<void()>> keys(const std::function<QWidget*()>& target, const QList<std::pair<int, QString>>& list) {
    QList<std::function<void()>> steps;
    for (const auto& [key, text] : list) {
        steps << [target, key, text] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(target(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QApplication::sendEvent(target(), &release);
        };
    }
    return steps;
}

// A key with `modifiers` pressed and released on `target()`, as one step.
std::function<void()> keyStep(const std::function<QWidget*()>& target, int key, Qt::KeyboardModifiers modifiers,
                              const QString& text = {}) {
    return [target, key, modifiers, text] {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target(), &release);
    };
}

Stall median(QList<Stall> runs) {
    std::sort(runs.begin(), runs.end(), [](const Stall& a, const Stall& b) { return a.longestMs < b.longestMs; });
    return runs.isEmpty() ? Stall{} : runs[runs.size() / 2];
}

void setCaret(QTextEdit* view, int position) {
    QTextCursor c = view->textCursor();
    c.setPosition(position);
    view->setTextCursor(c);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench::useOwnHome(home);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("orvex-note-bench");
    QCoreApplication::setApplicationName("orvex-note-bench");

    const QString text = markdown(benchChars());
    const QString paste = logPaste(benchChars() / 2);
    std::printf("one text block of %lld characters (%lld lines); paste of %lld characters\n",
                static_cast<long long>(text.size()), static_cast<long long>(text.count(QLatin1Char('\n'))),
                static_cast<long long>(paste.size()));
    auto notebook = std::make_unique<Notebook>(text);
    // How long the editor must stay idle after each input: past the spelling check's delay
    // after a change (QN_BENCH_SETTLE in milliseconds changes it).
    const int settle = qEnvironmentVariableIsSet("QN_BENCH_SETTLE") ? qEnvironmentVariableIntValue("QN_BENCH_SETTLE") : 700;

    std::unique_ptr<ui::CardEditorView> editor;
    std::unique_ptr<QTextEdit> plain;
    // The plain editor is idle once its document is laid out to the end: Qt lays a text
    // set whole out from the event loop in growing steps (up to 200 000 characters a
    // turn), which would otherwise still run during the next measure and count as that
    // step's stall (ours, paging right after the plain editor opened).
    const auto plainIdle = [&plain] {
        if (!plain) return true;
        const QTextLayout* last = plain->document()->lastBlock().layout();
        return last && last->lineCount() > 0;
    };

    // Opening.
    const Stall openOurs = measure({[&] {
                                       editor = std::make_unique<ui::CardEditorView>(*notebook->store, notebook->cardID);
                                       editor->resize(900, 700);
                                       editor->show();
                                   }},
                                   [&] { return editorIdle(editor.get()); }, settle);
    const Stall openPlain = measure({[&] {
                                        plain = std::make_unique<QTextEdit>();
                                        plain->resize(900, 700);
                                        plain->setPlainText(text);
                                        plain->show();
                                    }},
                                    plainIdle, settle);
    report("open", openOurs, openPlain);
    ui::QNTextView* view = textView(editor.get());
    if (!view) {
        std::printf("the text block has no view\n");
        return 1;
    }

    // Page Down twelve times from the top: with the caret in the text, and with the focus
    // in the title (the editor's scroll area pages), beside the plain QTextEdit paging.
    const auto pageDowns = [](const std::function<QWidget*()>& target) {
        QList<std::pair<int, QString>> twelve;
        for (int i = 0; i < 12; ++i) twelve.append({Qt::Key_PageDown, QString()});
        return keys(target, twelve);
    };
    const auto toTop = [&] {
        editor->scrollArea()->verticalScrollBar()->setValue(0);
        setCaret(view, 0);
        setCaret(plain.get(), 0);
    };
    toTop();
    view->setFocus();
    plain->setFocus();
    const Stall pageOurs = measure(pageDowns([&] { return view; }), [&] { return editorIdle(editor.get()); }, settle);
    const Stall pagePlain = measure(pageDowns([&] { return plain.get(); }), plainIdle, settle);
    report("Page Down x12 in the text", pageOurs, pagePlain);
    toTop();
    editor->titleField()->setFocus();
    const Stall pageTitle = measure(pageDowns([&] { return editor->titleField(); }),
                                    [&] { return editorIdle(editor.get()); }, settle);
    report("Page Down x12 from the title", pageTitle, pagePlain);
    toTop();

    // A letter typed in the middle.
    view->setFocus();
    setCaret(view, static_cast<int>(text.size() / 2));
    plain->setFocus();
    setCaret(plain.get(), static_cast<int>(text.size() / 2));
    const Stall keyOurs = measure(keys([&] { return view; }, {{Qt::Key_X, QStringLiteral("x")}}),
                                  [&] { return editorIdle(editor.get()); }, settle);
    const Stall keyPlain = measure(keys([&] { return plain.get(); }, {{Qt::Key_X, QStringLiteral("x")}}), plainIdle, settle);
    report("keystroke in the middle", keyOurs, keyPlain);

    // A code fence and Return typed at the top.
    const QList<std::pair<int, QString>> fence{{Qt::Key_QuoteLeft, QStringLiteral("`")},
                                               {Qt::Key_QuoteLeft, QStringLiteral("`")},
                                               {Qt::Key_QuoteLeft, QStringLiteral("`")},
                                               {Qt::Key_Return, QStringLiteral("\r")}};
    setCaret(view, 0);
    setCaret(plain.get(), 0);
    const Stall fenceOurs = measure(keys([&] { return view; }, fence), [&] { return editorIdle(editor.get()); }, settle);
    const Stall fencePlain = measure(keys([&] { return plain.get(); }, fence), plainIdle, settle);
    report("code fence at the top", fenceOurs, fencePlain);

    // A 1 MB paste at the end (the large-paste dialog opens), then "Remove duplicates".
    QApplication::clipboard()->setText(paste);
    view->moveCursor(QTextCursor::End);
    plain->moveCursor(QTextCursor::End);
    const auto ctrlV = [](QWidget* w) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QApplication::sendEvent(w, &press);
    };
    const Stall pasteOurs = measure({[&] { ctrlV(view); }}, [&] { return editorIdle(editor.get()); }, settle);
    const Stall pastePlain = measure({[&] { ctrlV(plain.get()); }}, plainIdle, settle);
    report("1 MB paste at the end", pasteOurs, pastePlain);

    QMessageBox* dialog = editor->pasteDialog();
    auto* dedup = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("normalizedDedupButton")) : nullptr;
    if (!dedup) {
        std::printf("no large-paste dialog\n");
        return 1;
    }
    QString deduplicated;
    // A long paste is de-duplicated on a worker: done once the text changed and is styled.
    const auto blockChars = [&] { return editor->workingCopy().blocks().first().data.textValue().size(); };
    const qsizetype before = blockChars();
    const Stall dedupOurs = measure({[&] { dedup->click(); }},
                                    [&] { return blockChars() != before && editorIdle(editor.get()); }, settle);
    deduplicated = view->text();
    // The plain editor gets the same result in place of the paste.
    const Stall dedupPlain = measure({[&] {
                                         QTextCursor c(plain->document());
                                         c.setPosition(static_cast<int>(text.size() + 4));
                                         c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
                                         c.insertText(deduplicated.mid(text.size() + 4));
                                     }},
                                     plainIdle, settle);
    report("remove duplicates of the paste", dedupOurs, dedupPlain);

    // Keys while the large text still goes in: a letter at the start, and Ctrl+End then a
    // letter, beside a plain QTextEdit that was just given the text (it lays it out from
    // the event loop meanwhile). Medians of alternating runs.
    editor.reset();
    plain.reset();
    const auto midLoad = [&](const char* what, const QList<std::pair<int, Qt::KeyboardModifiers>>& press) {
        constexpr int kRuns = 3;
        QList<Stall> ours, theirs;
        int missed = 0;
        for (int run = 0; run < kRuns; ++run) {
            editor = std::make_unique<ui::CardEditorView>(*notebook->store, notebook->cardID);
            editor->resize(900, 700);
            editor->show();
            ui::QNTextView* v = nullptr;
            while (!(v = textView(editor.get())) || (!v->isLoading() && !v->isLaidOut())) QCoreApplication::processEvents();
            if (!v->isLoading()) ++missed;
            v->setFocus();
            QList<std::function<void()>> steps;
            for (const auto& [key, mods] : press) {
                const QString typed = key == Qt::Key_X ? QStringLiteral("x") : QString();
                steps << keyStep([v] { return v; }, key, mods, typed);
            }
            ours << measure(steps, [&] { return editorIdle(editor.get()); }, settle);
            const QString shown = v->text();  // the same text for the plain editor
            editor.reset();
            plain = std::make_unique<QTextEdit>();
            plain->resize(900, 700);
            plain->setPlainText(shown);
            plain->show();
            plain->setFocus();
            QList<std::function<void()>> plainSteps;
            for (const auto& [key, mods] : press) {
                const QString typed = key == Qt::Key_X ? QStringLiteral("x") : QString();
                plainSteps << keyStep([&plain] { return plain.get(); }, key, mods, typed);
            }
            theirs << measure(plainSteps, plainIdle, settle);
            plain.reset();
        }
        report(what, median(ours), median(theirs));
        if (missed > 0) std::printf("  (%d of %d runs: the text was in before the key)\n", missed, kRuns);
    };
    midLoad("key at the start while it goes in", {{Qt::Key_X, Qt::NoModifier}});
    midLoad("Ctrl+End, key, while it goes in", {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_X, Qt::NoModifier}});

    // The card of unknown words: opened, then a letter typed in the middle.
    editor.reset();
    plain.reset();
    const QString unknown = unknownWords(benchChars());
    const QString unknownID = notebook->addCard(unknown);
    const Stall openUnknown = measure({[&] {
                                          editor = std::make_unique<ui::CardEditorView>(*notebook->store, unknownID);
                                          editor->resize(900, 700);
                                          editor->show();
                                      }},
                                      [&] { return editorIdle(editor.get()); }, settle);
    const Stall openUnknownPlain = measure({[&] {
                                               plain = std::make_unique<QTextEdit>();
                                               plain->resize(900, 700);
                                               plain->setPlainText(unknown);
                                               plain->show();
                                           }},
                                           plainIdle, settle);
    report("open, unknown words", openUnknown, openUnknownPlain);
    view = textView(editor.get());
    if (!view) {
        std::printf("the text block of unknown words has no view\n");
        return 1;
    }
    view->setFocus();
    setCaret(view, static_cast<int>(unknown.size() / 2));
    plain->setFocus();
    setCaret(plain.get(), static_cast<int>(unknown.size() / 2));
    const Stall keyUnknown = measure(keys([&] { return view; }, {{Qt::Key_X, QStringLiteral("x")}}),
                                     [&] { return editorIdle(editor.get()); }, settle);
    const Stall keyUnknownPlain =
        measure(keys([&] { return plain.get(); }, {{Qt::Key_X, QStringLiteral("x")}}), plainIdle, settle);
    report("keystroke, unknown words", keyUnknown, keyUnknownPlain);
    std::printf("spelling marks in the card of unknown words: %lld\n",
                static_cast<long long>(view->extraSelections().size()));

    editor.reset();
    // The card of unknown words opened again, and a letter typed as soon as its text
    // begins to show (the rest of the text goes in before the letter).
    {
        std::unique_ptr<ui::CardEditorView> early;
        bool typed = false;
        const Stall typedOpen = measure({[&] {
                                            early = std::make_unique<ui::CardEditorView>(*notebook->store, unknownID);
                                            early->resize(900, 700);
                                            early->show();
                                        }},
                                        [&] {
                                            ui::QNTextView* v = textView(early.get());
                                            if (!typed && v && v->isLoading()) {
                                                typed = true;
                                                QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                                                QApplication::sendEvent(v, &press);
                                                return false;
                                            }
                                            return editorIdle(early.get());
                                        },
                                        settle);
        report(typed ? "keystroke while the text goes in" : "keystroke while the text goes in (missed)", typedOpen,
               Stall{});
    }

    editor.reset();
    plain.reset();
    notebook.reset();  // the store goes while the application still runs
    return 0;
}
