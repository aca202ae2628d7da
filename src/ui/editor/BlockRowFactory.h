#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

#include "blocks/Block.h"

namespace qn {
class AppStore;
}

namespace qn::ui {

// The content of one block row of the card editor, chosen by the block's kind: the text
// editor for text blocks, a line for dividers, the kind's own view where it has one,
// and the caption "[kind]" otherwise.
QWidget* makeBlockRowContent(AppStore& store, const QString& cardID, const Block& block, QWidget* parent);

// Hands a changed version of the same block to content made by makeBlockRowContent.
// False when the content cannot take it (the caller builds the row anew).
bool updateBlockRowContent(QWidget* content, const Block& block);

// The caption of kinds without a view: the stored kind name in square brackets.
QString blockCaption(BlockType type);

namespace detail {
// Remembers how a row content takes a changed block.
void setBlockUpdater(QWidget* content, std::function<void(const Block&)> update);
}  // namespace detail

// A row view `View(store, cardID, block, parent)` whose `setBlock(block)` takes changes.
template <class View>
QWidget* blockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent) {
    auto* view = new View(store, cardID, block, parent);
    detail::setBlockUpdater(view, [view](const Block& changed) { view->setBlock(changed); });
    return view;
}

}  // namespace qn::ui
