// The read-modify-write edit of a card's blocks, in one write transaction.

#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;

std::optional<CardRecord> AppDatabase::editCard(const QString& id, const std::function<void(QList<Block>&)>& edit) {
    return editCardRecord(id, [&](CardRecord&, QList<Block>& list) { edit(list); });
}

std::optional<CardRecord> AppDatabase::editCardRecord(const QString& id,
                                                      const std::function<void(CardRecord&, QList<Block>&)>& edit) {
    // BEGIN IMMEDIATE takes the write lock before the read, so no other writer can change
    // the card between reading its body and writing it back.
    return pool_->write([&](Connection& db) -> std::optional<CardRecord> {
        std::optional<CardRecord> card = rows::cards().fetchOne(db, rows::cards().selectByIdSQL(), id);
        if (!card) return std::nullopt;
        QList<Block> list = blocks(card->bodyJSON);
        edit(*card, list);
        if (card->id != id) throw Error(QStringLiteral("The id of a card cannot change."));
        card->bodyJSON = bodyJSON(list);
        card->bodyText = deriveBodyText(list);
        card->updatedAt = Clock::now();
        rows::cards().update(db, *card);
        return card;
    });
}

}  // namespace qn
