#pragma once

// Direct maintenance of the external-content full-text index `cards_fts` (internal).
//
// The index holds a card exactly when the card's own flag and its direct folder's flag
// are both 0, whether the card is live or trashed; the triggers on `cards` keep that true
// for card changes, and these helpers keep it true for folder flag changes.

#include <QString>

#include "store/Sqlite.h"

namespace qn::fts {

enum class Change { Add, Remove };

// Adds or removes the index entries of every public card (live and trashed) whose
// folder_id is `folderID`. Must run inside the write transaction that changes the flag.
void reindexFolderCards(sql::Connection& db, const QString& folderID, Change change);

}  // namespace qn::fts
