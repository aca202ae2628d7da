#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "spells/SpellTier.h"
#include "store/CardSummary.h"
#include "store/FolderRecord.h"
#include "store/OrderedCards.h"

namespace qn {
class SpellTierStore;
}

namespace qn::ui {

// One tier button of the spell breadcrumb.
struct SpellTierButton {
    QString label;       // shown, lower-cased
    QString symbol;      // "tree", "folder" or "doc.text"
    SpellTier tier = SpellTier::root();
    QString sheetTitle;  // the title of the tier's editor ("Root", "Folder: Work", "Card: Trip")
    bool hasContent = false;
};

// The tier buttons of a conversation, root first: the root tier; for a card that the
// list holds, its folder (unless that is the root folder or unknown) and the card; else
// for a folder conversation on a known folder other than the root, that folder.
// Chevrons go between each two. hasContent is left false.
QList<SpellTierButton> spellBreadcrumbButtons(const std::optional<QString>& currentCardID,
                                              const std::optional<QString>& contextFolderID,
                                              const OrderedCards& cards, const QList<FolderRecord>& folders);

// Whether a tier has a tier file that reads as UTF-8 text (an empty file counts).
bool tierHasContent(const SpellTierStore& store, const SpellTier& tier);
// The same for the file at `path`. Reads the file: call it off the main thread.
bool tierFileHasContent(const QString& path);

}  // namespace qn::ui
