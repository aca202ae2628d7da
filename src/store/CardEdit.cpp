// The read-modify-write edit of a card's blocks, in one write transaction.

#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;
using sql::Statement;

std::optional<CardRecord> AppDatabase::editCard(const QString& id, const std::function<void(QList<Block>&)>& edit) {
    return editCardRecord(id, [&](CardRecord&, QList<Block>& list) { edit(list); });
}

std::optional<CardRecord> AppDatabase::editCardRecord(const QString& id,
                                                      const std::function<void(CardRecord&, QList<Block>&)>& edit) {
    static const std::string selectSQL = rows::cards().selectSQL() + " WHERE id = ?";
    // BEGIN IMMEDIATE takes the write lock before the read, so no other writer can change
    // the card between reading its body and writing it back.
    return pool_->write([&](Connection& db) -> std::optional<CardRecord> {
        std::optional<CardRecord> card;
        {
            Statement s = db.cached(selectSQL);
            s.bindAll(id);
            card = rows::cards().readOne(s);
        }
        if (!card) return std::nullopt;
        QList<Block> list = blocks(card->bodyJSON);
        edit(*card, list);
        if (card->id != id) throw Error(QStringLiteral("The id of a card cannot change."));
        card->bodyJSON = bodyJSON(list);
        card->bodyText = deriveBodyText(list);
        card->updatedAt = Clock::now();
        Statement u = db.cached(rows::cards().updateSQL());
        rows::cards().bindUpdate(u, *card);
        u.run();
        return card;
    });
}

}  // namespace qn
