#include "store/FtsIndex.h"

namespace qn::fts {

void reindexFolderCards(sql::Connection& db, const QString& folderID, Change change) {
    // Trashed cards stay in the index (the triggers ignore deleted_at), so they are
    // re-indexed like live ones; leaving them out would later send 'delete' for entries
    // the index never held, or add entries twice, which corrupts an external-content index.
    sql::Statement cards = db.cached(
        "SELECT rowid, title, body_text, is_private FROM cards\n"
        "    WHERE folder_id = ?");
    cards.bindAll(folderID);
    sql::Statement apply = db.cached(change == Change::Remove
                                         ? "    INSERT INTO cards_fts(cards_fts, rowid, title, body_text)\n"
                                           "    VALUES('delete', ?, ?, ?)"
                                         : "    INSERT INTO cards_fts(rowid, title, body_text)\n"
                                           "    VALUES(?, ?, ?)");
    while (cards.step()) {
        // Only cards whose own flag is 0 are in the index, as in the triggers.
        if (cards.isNull(3) || cards.columnInt64(3) != 0) continue;
        apply.bindAll(cards.columnInt64(0), cards.columnText(1), cards.columnText(2));
        apply.run();
        apply.reset();
    }
}

}  // namespace qn::fts
