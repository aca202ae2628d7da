/*
 * Lets editor tests seed a store with one card, open an editor on it and read back what was
 * stored. Call startWith before openEditor or stored, since both depend on the card id it records
 * and on the store.
 */
#pragma once

// A store over one card and a card editor over it, with a short save delay.

#include <QMainWindow>
#include <QToolBar>

#include "app/editor/CardWorkingCopy.h"
#include "support/TestEnv.h"
#include "ui/UiFixture.h"
#include "ui/editor/BlockRow.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/EditorFont.h"
#include "ui/editor/QNTextView.h"
#include "ui/editor/RichTextBlock.h"

namespace qn::test {

inline Block textBlock(const QString& id, const QString& t) {
    return Block{id, BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt};
}
// A null t gives empty data, while a non-null "" still gives text data holding an empty string.
inline Block kindBlock(const QString& id, BlockType type, const QString& t = QString()) {
    return Block{id, type, t.isNull() ? BlockData::empty() : BlockData::text(t), std::nullopt, std::nullopt};
}

class EditorFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // Answers from chosenFile_ when called, so a test can set it after SetUp; each caption is
        // appended, but only the latest filters are kept.
        ui::CardEditorView::fileChooser() = [this](QWidget*, const QString& caption, const QStringList& filters) {
            panels_.append(caption);
            lastFilters_ = filters;
            return chosenFile_;
        };
        ui::CardEditorView::fileChooser();
        CardWorkingCopy::saveDelayMs() = 40;
    }
    void TearDown() override {
        // The delay is shared static state, so it is put back to a fixed 500 for later tests.
        CardWorkingCopy::saveDelayMs() = 500;
        UiFixture::TearDown();
    }

    AppStore& startWith(const QList<Block>& blocks, const QString& title = QStringLiteral("Card")) {
        CardRecord c = card(title);
        c.bodyJSON = bodyJSON(blocks);
        cardID_ = c.id;
        AppStore& s = startQuiet({c});
        s.setSelection(SidebarSelection::card(c.id));
        return s;
    }
    ui::CardEditorView* openEditor(ui::EditorPlugins plugins = {}) {
        auto* editor = own(new ui::CardEditorView(*store_, cardID_, std::move(plugins)));
        editor->resize(700, 600);
        return editor;
    }
    // Reads from the store, not from the editor's widgets.
    QList<Block> stored() const { return store_->loadBlocks(cardID_).blocks; }
    // Null when the row's content is not a RichTextBlock, so check it for other block kinds.
    static ui::QNTextView* textViewOf(ui::BlockRow* row) {
        auto* text = qobject_cast<ui::RichTextBlock*>(row->content());
        return text ? text->textView() : nullptr;
    }

    QString cardID_;
    QString chosenFile_;
    QStringList panels_;
    QStringList lastFilters_;
};

}  // namespace qn::test
