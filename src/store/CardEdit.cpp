// The read-modify-write edits of cards, each in one write transaction.

#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;

namespace {

using Edit = std::function<void(CardRecord&, QList<Block>&)>;

// Reads the card, edits its blocks and writes it back, inside the caller's transaction.
std::optional<CardRecord> editInTransaction(Connection& db, const QString& id, const Edit& edit) {
    std::optional<CardRecord> card = rows::cards().fetchOne(db, rows::cards().selectByIdSQL(), id);
    if (!card) return std::nullopt;
    QList<Block> list = blocks(card->bodyJSON);
    // Rewritten below from the blocks: let go first, as a card of many megabytes would
    // otherwise be held twice more while it is written.
    card->bodyJSON = QString();
    card->bodyText = QString();
    edit(*card, list);
    if (card->id != id) throw Error(QStringLiteral("The id of a card cannot change."));
    card->bodyJSON = bodyJSON(list);
    card->bodyText = deriveBodyText(list);
    card->updatedAt = Clock::now();
    rows::cards().update(db, *card);
    return card;
}

}  // namespace

std::optional<CardRecord> AppDatabase::editCard(const QString& id, const std::function<void(QList<Block>&)>& edit) {
    return editCardRecord(id, [&](CardRecord&, QList<Block>& list) { edit(list); });
}

std::optional<CardRecord> AppDatabase::editCardRecord(const QString& id, const Edit& edit) {
    // BEGIN IMMEDIATE takes the write lock before the read, so no other writer can change
    // the card between reading its body and writing it back.
    return pool_->write([&](Connection& db) { return editInTransaction(db, id, edit); });
}

std::optional<CardRecord> AppDatabase::editCardWithArtifacts(const QString& id, const QList<ArtifactRecord>& artifacts,
                                                             const Edit& edit, const QList<BlobRef>& held) {
    return pool_->write([&](Connection& db) -> std::optional<CardRecord> {
        std::optional<CardRecord> card = editInTransaction(db, id, edit);
        if (!card) return std::nullopt;
        for (const ArtifactRecord& artifact : artifacts) insertArtifactRow(db, artifact, held);
        return card;
    });
}

}  // namespace qn
