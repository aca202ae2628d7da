// Reading and saving a card's blocks, the block trash, log locking and block metadata.
// Every change is one read-edit-write transaction of the database, so a block that the
// agent's tools write between the store's read and its write is never lost.

#include <QPointer>
#include <memory>
#include <utility>

#include "app/store/AppStore.h"
#include "app/store/BlockTexts.h"
#include "app/store/ImportService.h"
#include "blocks/Ulid.h"
#include "store/AppDatabase.h"

namespace qn {

namespace {

const QString kLockedKey = QStringLiteral("locked");

qsizetype indexOfBlock(const QList<Block>& list, const QString& id) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return i;
    }
    return -1;
}

using NoChange = CardWriter::NoChange;

}  // namespace

AppStore::CardBlocks AppStore::loadBlocks(const QString& cardID) const { return writer_->stored(cardID); }

void AppStore::applyWrittenCard(const CardRecord& card, std::uint64_t revision) {
    const qsizetype slot = slots_.find(card.id);
    if (slot < 0 || !slots_.isLive(slot)) return;
    // The list may already hold a newer state of the card (a write made on this thread
    // after the record's commit, read back before the record arrived): it stays.
    if (slots_.version(slot) > revision) return;
    if (card.deletedAt) {
        // The card leaves the list and its display order.
        slots_.drop(slot, revision);
        byUpdate_.removeOne(slot);
        displayOrder_.removeOne(slot);
        Q_EMIT cardRowsChanged({}, {card.id});
        Q_EMIT cardsChanged();
        Q_EMIT stableCardIDsChanged();
        return;
    }
    slots_.put(CardFields{.rowID = slots_.rowID(slot),
                          .id = card.id,
                          .folderID = card.folderID,
                          .title = card.title,
                          .createdMs = CardSlots::msOf(card.createdAt),
                          .updatedMs = CardSlots::msOf(card.updatedAt),
                          .isFavorite = card.isFavorite,
                          .isPrivate = card.isPrivate},
               revision);
    // Newest update first: the card moves ahead of every card it is now newer than. The
    // display order keeps its place.
    if (const qsizetype at = byUpdate_.indexOf(slot); at >= 0) {
        const qint64 updated = slots_.updatedMs(slot);
        qsizetype to = at;
        while (to > 0 && slots_.updatedMs(byUpdate_[to - 1]) < updated) --to;
        while (to + 1 < byUpdate_.size() && slots_.updatedMs(byUpdate_[to + 1]) > updated) ++to;
        byUpdate_.move(at, to);
    }
    Q_EMIT cardRowsChanged({slots_.at(slot)}, {});
    Q_EMIT cardsChanged();
}

namespace {

enum class Trashed { done, keptChanging };

// Moves the block into the block trash, then off its card. Should a tool change the block
// between the two steps, the trash entry is written again from the new version, so the
// trash always holds what was removed. Throws when the notebook cannot be read or written
// (nothing is lost: the block is still on the card); NothingToSave when the card or the
// block is gone, or the body cannot be read.
Trashed trashBlock(AppDatabase& db, const QString& blockID, const QString& cardID) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<CardRecord> card = db.fetchCard(cardID);
        if (!card) throw CardSaveQueue::NothingToSave{};
        QList<Block> stored;
        try {
            stored = blocks(card->bodyJSON);
        } catch (const BodyDecodeError&) {
            throw CardSaveQueue::NothingToSave{};  // never rewritten
        }
        const qsizetype at = indexOfBlock(stored, blockID);
        if (at < 0) throw CardSaveQueue::NothingToSave{};
        const Block block = stored[at];
        db.saveBlockToTrash(block.id, cardID, bodyJSON({block}));
        bool changed = false;
        try {
            db.editCardRecord(cardID, [&](CardRecord&, QList<Block>& list) {
                const qsizetype i = indexOfBlock(list, blockID);
                if (i < 0) throw NoChange{};  // removed meanwhile; the trash keeps its copy
                if (!(list[i] == block)) {
                    changed = true;
                    throw NoChange{};
                }
                list.removeAt(i);
            });
        } catch (const NoChange&) {
        }
        if (!changed) return Trashed::done;
    }
    return Trashed::keptChanging;
}

// Puts the restored blocks back after the card's last block, then drops the trash entry.
// A block whose id the card holds already (its deletion did not go through, or a try of
// this write landed before) is not added twice, so a retry adds nothing more. NothingToSave
// when the card is gone: the entry stays. An entry that cannot be dropped for good stays in
// the trash, where the user sees it.
void putBackFromTrash(AppDatabase& db, const QString& cardID, const QString& entryID,
                      const QList<Block>& restored) {
    try {
        const std::optional<CardRecord> written =
            db.editCardRecord(cardID, [&](CardRecord&, QList<Block>& list) {
                bool added = false;
                for (const Block& block : restored) {
                    if (indexOfBlock(list, block.id) >= 0) continue;
                    list.append(block);
                    added = true;
                }
                if (!added) throw NoChange{};
            });
        if (!written) throw CardSaveQueue::NothingToSave{};
    } catch (const NoChange&) {
        // Back on the card already.
    }
    try {
        db.deleteFromBlockTrash(entryID);
    } catch (const std::exception& e) {
        if (CardSaveQueue::mayPass(e)) throw;
    }
}

}  // namespace

bool AppStore::deleteBlock(const QString& blockID, const QString& cardID, std::function<void(bool)> ended) {
    // In order with the card's other writes: a save of the card under way or waiting
    // (which may still hold the block) is written first.
    auto outcome = std::make_shared<Trashed>(Trashed::done);
    // Told once, however the deletion ends (also when it found nothing left to do).
    auto tell = std::make_shared<std::function<void(bool)>>(std::move(ended));
    const auto over = [tell, outcome] {
        if (const std::function<void(bool)> told = std::exchange(*tell, {}))
            told(*outcome == Trashed::keptChanging);
    };
    QPointer<AppStore> self(this);
    const CardWriter::Change change = writer_->change(
        cardID, QStringLiteral("Deleting the block"),
        [blockID, cardID, outcome](AppDatabase& db) { *outcome = trashBlock(db, blockID, cardID); },
        [self, outcome, over] {
            if (self && *outcome == Trashed::keptChanging) {
                self->setToastMessage(QStringLiteral("The block kept changing, so it stays on the card."));
            }
            over();
        });
    if (change == CardWriter::Change::refused) {
        setToastMessage(QStringLiteral("Couldn't move the block to the trash, so it stays on the card."));
        return false;
    }
    if (change == CardWriter::Change::written) over();
    return true;
}

void AppStore::loadBlockTrash() {
    QList<BlockTrashEntry> entries;
    try {
        entries = db_->fetchBlockTrash();
    } catch (const std::exception&) {
        // The trash keeps what it showed last; the next open reads again.
    }
    setTrashedBlocks(entries);
}

void AppStore::restoreBlock(const BlockTrashEntry& entry) {
    std::optional<CardRecord> card;
    try {
        card = db_->fetchCard(entry.cardID);
    } catch (const std::exception&) {
        setToastMessage(QStringLiteral("Couldn't read the block's card; the block stays in the trash."));
        return;
    }
    if (!card) {
        setToastMessage(QStringLiteral("The block's card was deleted permanently; the block stays in the trash."));
        return;
    }
    QList<Block> restored;
    try {
        restored = blocks(entry.blockJSON);
    } catch (const std::exception&) {
        setToastMessage(QStringLiteral("This trashed block can't be read; it stays in the trash."));
        return;
    }
    // In the card's line: a save of an editor open on the card that is on its way is
    // written first, and every later one merges into the card with the block back.
    auto reread = std::make_shared<bool>(false);
    QPointer<AppStore> self(this);
    const CardWriter::Change change = writer_->change(
        entry.cardID, QStringLiteral("Restoring the block"),
        [cardID = entry.cardID, entryID = entry.id, restored](AppDatabase& db) {
            putBackFromTrash(db, cardID, entryID, restored);
        },
        [self, reread, cardID = entry.cardID, restored] {
            *reread = true;
            if (!self) return;
            self->loadBlockTrash();
            // A document or transcript whose formatting ended while it was in the trash
            // is formatted now; one still under way lands on it.
            self->imports().formatLeftPending(cardID, restored);
        });
    if (change != CardWriter::Change::queued && !*reread) loadBlockTrash();
}

void AppStore::lockLogBlock(const QString& blockID, const QString& cardID) {
    // In order with the card's other writes: the lock takes the text of a draft save that
    // is still on its way, and is kept (and retried) like it when the notebook cannot be
    // written, whatever happens to the view that asked for it.
    auto counts = std::make_shared<std::pair<qsizetype, qsizetype>>();
    QPointer<AppStore> self(this);
    writer_->change(
        cardID, QStringLiteral("Locking the log"),
        [blockID, cardID, counts](AppDatabase& db) {
            const auto written = db.editCardRecord(cardID, [&](CardRecord&, QList<Block>& list) {
                const qsizetype i = indexOfBlock(list, blockID);
                if (i < 0) throw CardSaveQueue::NothingToSave{};
                Block& block = list[i];
                if (block.type != BlockType::DraftLog || !block.data.isText()) throw CardSaveQueue::NothingToSave{};
                const QString text = block.data.textValue();
                counts->first = blocktexts::lineCount(text);
                counts->second = blocktexts::tokenEstimate(text);
                BlockMetadata meta = block.metadata.value_or(BlockMetadata{});
                meta.insert(kLockedKey, QStringLiteral("true"));
                meta.insert(QStringLiteral("line_count"), QString::number(counts->first));
                meta.insert(QStringLiteral("token_count"), QString::number(counts->second));
                block.type = BlockType::Log;
                block.metadata = meta;
            });
            if (!written) throw CardSaveQueue::NothingToSave{};
        },
        [self, counts] {
            if (!self) return;
            self->setToastMessage(
                QStringLiteral("Log locked — %1 lines, ~%2 tokens").arg(counts->first).arg(counts->second));
        });
}

void AppStore::unlockLogBlock(const QString& blockID, const QString& cardID) {
    QPointer<AppStore> self(this);
    writer_->change(
        cardID, QStringLiteral("Unlocking the log"),
        [blockID, cardID](AppDatabase& db) {
            const auto written = db.editCardRecord(cardID, [&](CardRecord&, QList<Block>& list) {
                const qsizetype i = indexOfBlock(list, blockID);
                if (i < 0 || list[i].type != BlockType::Log) throw CardSaveQueue::NothingToSave{};
                Block& block = list[i];
                BlockMetadata meta = block.metadata.value_or(BlockMetadata{});
                meta.insert(kLockedKey, QStringLiteral("false"));
                block.type = BlockType::DraftLog;
                block.metadata = meta;
            });
            if (!written) throw CardSaveQueue::NothingToSave{};
        },
        [self] {
            if (!self) return;
            self->setToastMessage(QStringLiteral("Log unlocked for editing"));
        });
}

bool AppStore::updateBlockMeta(const QString& blockID, const QString& cardID, const QString& key,
                               const QString& value) {
    return writer_->updateBlockMeta(blockID, cardID, key, value);
}

// ---- appended blocks --------------------------------------------------------------------

QString AppStore::appendTranscriptBlock(const QString& cardID, const Block& after, const QString& text,
                                        const QString& source, std::shared_ptr<UserWrites::Entry> named) {
    const Block transcript = blocktexts::transcriptBlock(text, after.id, source);
    writer_->addBlocks(cardID, {transcript}, after.id, QStringLiteral("The transcript"), std::move(named));
    return transcript.id;
}

void AppStore::appendTranslationBlock(const QString& cardID, const QString& text, const QString& language) {
    writer_->addBlocks(cardID, {blocktexts::translationBlock(text, language)}, std::nullopt,
                       QStringLiteral("The translation"));
}

void AppStore::appendTranslationBlock(const QString& cardID, const Block& after, const QString& text,
                                      const QString& language) {
    writer_->addBlocks(cardID, {blocktexts::translationBlock(text, language, after.id)}, after.id,
                       QStringLiteral("The translation"));
}

}  // namespace qn
