#pragma once

#include <QString>

class QWidget;

namespace qn {
class AppStore;
}

namespace qn::shots {

// Fills the card `cardID` with one block of each kind the block views show (audio,
// transcripts, translation, imported document, photo, drawing, web page, search
// results, model reply, terminal output); pictures are written under `workDir`.
void seedBlockViewsCard(AppStore& store, const QString& cardID, const QString& workDir);

// A column holding the view of every block of the card, one under the other, at a
// card's width. Returns once the pictures are read.
QWidget* blockViewsColumn(AppStore& store, const QString& cardID);

}  // namespace qn::shots
