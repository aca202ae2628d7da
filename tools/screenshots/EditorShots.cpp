/*
 * Drives the live main window through the card editor's states and hands each one to the caller's
 * callbacks under a fixed name. Each step changes the store or the editor, lets the event loop run
 * for a moment so the window catches up, and then takes the picture. The steps share one window
 * and one demo card, so their order matters: each leaves the scroll position, dialogs and pending
 * edits settled for the next. Steps that need an editor look it up again and are skipped when
 * there is none.
 */
#include "EditorShots.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "app/editor/CardWorkingCopy.h"
#include "app/store/AppStore.h"
#include "app/store/GuideService.h"
#include "blocks/Ulid.h"
#include "store/Sqlite.h"
#include "support/StoreDatabase.h"
#include "ShotKit.h"
#include "ui/MainWindow.h"
#include "ui/editor/BlockRow.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"
#include "ui/editor/RichTextBlock.h"

using namespace qn;

namespace {

// Keeps handling events until the time is up, rather than sleeping, so that layout, painting and
// timers go on in the meantime.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A null string means a block without content; an empty but non-null string still makes a text
// block body. The default argument is null.
Block block(BlockType type, const QString& text = QString()) {
    return Block{ULID::generate(), type, text.isNull() ? BlockData::empty() : BlockData::text(text), std::nullopt,
                 std::nullopt};
}

// Thirty blocks of every common kind, with Markdown the highlighter shows.
QList<Block> mixedBlocks() {
    const QStringList texts{
        QStringLiteral("# Lisbon, four days\nFlights are booked; the rest is **still open**."),
        QStringLiteral("## Day one\n- [x] Check in at the flat\n- [ ] Tram 28 before the crowds\n- [ ] Dinner in Alfama"),
        QStringLiteral("> The city of seven hills rewards *slow* walking."),
        QStringLiteral("### Budget\nFood ~~120~~ 150 a day, transport `Viva Viagem` card."),
        QStringLiteral("```python\ntotal = sum(day.cost for day in days)\nprint(f\"{total} EUR\")\n```"),
        QStringLiteral("\u2726 Packing \u2726\nShoes for cobbles, a light jacket, the charger."),
        QStringLiteral("Museums: Gulbenkian (closed Tuesdays), MAAT, the tile museum."),
        QStringLiteral("---"),
        QStringLiteral("Ask the host about late check-out."),
        QStringLiteral("## Day two\nSintra by train: *Pena* early, Quinta da Regaleira after lunch."),
    };
    // Every third slot takes a text and the others take the next kind from the table. Slots 0, 3,
    // … 27 use up the ten texts, and the remaining 20 slots match the 20 table entries, so each
    // entry appears once.
    QList<Block> out;
    const BlockType others[] = {BlockType::Divider,    BlockType::Summary,   BlockType::Transcript, BlockType::Audio,
                                BlockType::LlmReply,   BlockType::Map,       BlockType::Divider,    BlockType::ToolCall,
                                BlockType::Translation, BlockType::FileImport, BlockType::Citation,  BlockType::Ansi,
                                BlockType::DraftLog,   BlockType::Divider,   BlockType::Photo,      BlockType::Ocr,
                                BlockType::UrlIngest,  BlockType::Parallel,  BlockType::Video,      BlockType::MapSearch};
    qsizetype t = 0;
    qsizetype k = 0;
    for (int i = 0; i < 30; ++i) {
        if (i % 3 == 0 && t < texts.size()) {
            out.append(block(BlockType::Text, texts[t++]));
            continue;
        }
        // The remainder matters once the counts no longer match. With nine texts, slot 27 would
        // also draw from the table, and slot 29 would wrap round to the first entry.
        const BlockType type = others[k++ % std::size(others)];
        // These two kinds get no body; the others get a single ellipsis as a placeholder.
        const bool empty = type == BlockType::Divider || type == BlockType::Photo;
        out.append(block(type, empty ? QString() : QStringLiteral("\u2026")));
    }
    return out;
}

// Null when the window holds no card editor at the moment, so callers test the result.
ui::CardEditorView* editorOf(ui::MainWindow* window) { return window->findChild<ui::CardEditorView*>(); }

}  // namespace

void shootEditor(AppStore& store, ui::MainWindow* window, const std::function<void(const QString&)>& shoot,
                 const std::function<void(const QString&, const QImage&)>& shootImage) {
    // The guide card as the first start seeds it.
    QString guide;
    // The card is found by its exact title, and the last match wins. If the title changes, the
    // picture is left out without an error.
    for (const CardSummary& c : store.stableCards()) {
        if (c.title == QStringLiteral("How Orvex Razi Works")) guide = c.id;
    }
    if (!guide.isEmpty()) {
        store.setSelection(SidebarSelection::card(guide));
        settle(100);
        shoot(QStringLiteral("editor-guide"));
    }

    const QString mixed = store.guide().createDemoCard(QStringLiteral("Trip notes"), QString(), QStringLiteral("root"));
    // Swaps whatever the new card was created with for the mixed blocks, before the card is
    // selected and shown.
    store.cardWriter().edit(mixed, [](CardRecord&, QList<Block>& stored) { stored = mixedBlocks(); });
    store.setSelection(SidebarSelection::card(mixed));
    settle(100);
    shoot(QStringLiteral("editor-mixed"));
    if (ui::CardEditorView* editor = editorOf(window)) {
        QScrollBar* bar = editor->scrollArea()->verticalScrollBar();
        // The range is known only once the rows are laid out, so this relies on the settling
        // above. Going back to 0 afterwards lets the later pictures start from the top.
        bar->setValue(bar->maximum() / 2);
        settle(60);
        shoot(QStringLiteral("editor-mixed-scrolled"));
        bar->setValue(0);
    }

    // A write that keeps failing: another program holds the notebook's write lock past
    // the writer's wait. The note above the card names it until a retry lands.
    if (ui::CardEditorView* editor = editorOf(window)) {
        // Finds the first row whose content is a rich text block. It stays null if no row has one,
        // and the typing below is then skipped.
        ui::QNTextView* view = nullptr;
        for (ui::BlockRow* row : editor->rows()) {
            if (auto* text = qobject_cast<ui::RichTextBlock*>(row->content())) {
                view = text->textView();
                break;
            }
        }
        try {
            sql::Connection other(test::storeDb(store)->path());
            // Takes SQLite's write lock at once, without writing anything. It has to come before
            // the edit, or the save could land before the lock is held.
            other.execute("BEGIN IMMEDIATE");
            if (view) {
                view->setFocus();
                view->moveCursor(QTextCursor::End);
                view->insertPlainText(QStringLiteral(" Edited while the notebook was busy."));
            }
            // Starts the save now instead of waiting for the editor to do so in its own time; the
            // wait below then lasts until the working copy reports a failure.
            editor->workingCopy().flush();
            shots::waitFor([&] { return editor->workingCopy().saveFailure().has_value(); }, 20000);
            settle(60);
            shoot(QStringLiteral("editor-save-failure"));
            // Lets go of the lock after the picture, so that a retry can get through.
            other.execute("ROLLBACK");
        } catch (const std::exception&) {
            // No picture of the note, the others go on.
        }
        // Waits for the delayed edit to be stored before the paste step changes the same text.
        // This also runs after an exception.
        shots::waitFor([&] { return !editor->workingCopy().pendingEdit(); }, 20000);
    }

    // A long log pasted into the first text block.
    if (ui::CardEditorView* editor = editorOf(window)) {
        ui::QNTextView* view = nullptr;
        for (ui::BlockRow* row : editor->rows()) {
            if (auto* text = qobject_cast<ui::RichTextBlock*>(row->content())) {
                view = text->textView();
                break;
            }
        }
        if (view) {
            QStringList lines;
            // The line number gives the time as minutes and seconds, padded to two digits. The
            // last line, i = 213, reads 10:03:33 with worker-1 and batch 3.
            for (int i = 0; i < 214; ++i) {
                lines << QStringLiteral("2026-12-12T10:%1:%2Z INFO worker-%3 processed batch %4 in 12ms")
                             .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(i % 60, 2, 10, QLatin1Char('0'))
                             .arg(i % 4)
                             .arg(i % 7);
            }
            // paste() reads from the clipboard, so the log has to be put there first.
            QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
            view->setFocus();
            view->moveCursor(QTextCursor::End);
            view->paste();
            settle(150);
            // The dialog is there only if the paste made the editor ask; otherwise this picture is
            // skipped and the menu still follows.
            if (QMessageBox* dialog = editor->pasteDialog()) {
                // The dialog is a window of its own, so grabbing the main window doesn't include
                // it. The two are grabbed apart and put together here, with the window dimmed
                // behind.
                QImage image = window->grab().toImage();
                {
                    // The inner scope ends the painter before the image is handed on.
                    QPainter p(&image);
                    p.fillRect(image.rect(), QColor(0, 0, 0, 60));
                    const QPixmap box = dialog->grab();
                    // Centred across, with a third of the spare height above. In a 1200 by 900
                    // image, a 400 by 300 box lands at (400, 200).
                    p.drawPixmap((image.width() - box.width()) / 2, (image.height() - box.height()) / 3, box);
                }
                shootImage(QStringLiteral("editor-paste-dialog"), image);
                // Closes the question without accepting it, so it is out of the way before the
                // menu opens.
                dialog->reject();
                settle(30);
            }
            // The text's own context menu (the standard entries, then the row's).
            view->moveCursor(QTextCursor::Start);
            // Selects from the start to the end of the word, so the menu opens over a text with a
            // selection.
            view->moveCursor(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
            const QPoint at(view->viewport()->width() / 3, 8);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
            // sendEvent runs the handler before it returns, so the picture below depends on the
            // menu staying open without blocking here.
            QCoreApplication::sendEvent(view->viewport(), &event);
            settle(100);
            shoot(QStringLiteral("editor-context-menu"));
            // Closes the menus that belong to the text view, so none is left open over later
            // pictures.
            for (QMenu* menu : view->findChildren<QMenu*>()) menu->close();
            settle(30);
        }
    }
}

void shootLongTitle(AppStore& store, const std::function<void(const QString&)>& shoot) {
    QString folder;
    for (const FolderRecord& f : store.folders()) {
        // Only a folder inside another one counts; a top-level folder of the same name is passed
        // over. Without a match the card goes to the root.
        if (f.parentID && f.name == QStringLiteral("Lisbon trip")) folder = f.id;
    }
    const QString card = store.guide().createDemoCard(
        QStringLiteral("Notes from the quarterly planning meeting with the whole regional team, and what came of them"),
        QStringLiteral("A card with a long title."), folder.isEmpty() ? QStringLiteral("root") : folder);
    store.setSelection(SidebarSelection::card(card));
    settle(100);
    shoot(QStringLiteral("editor-long-title"));
}
