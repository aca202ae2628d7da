// Reading and saving a card's blocks, the block trash, log locking and block metadata.
// Every change is one read-edit-write transaction of the database, so a block that the
// agent's tools write between the store's read and its write is never lost.

#include "app/store/AppStore.h"
#include "app/store/BlockTexts.h"
#include "blocks/Ulid.h"

namespace qn {

namespace {

const QString kLockedKey = QStringLiteral("locked");

qsizetype indexOfBlock(const QList<Block>& list, const QString& id) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return i;
    }
    return -1;
}

// Thrown inside an edit to leave the card as it is.
struct NoChange {};

}  // namespace

std::optional<CardRecord> AppStore::editStoredCard(const QString& cardID,
                                                   const std::function<void(CardRecord&, QList<Block>&)>& edit) {
    std::optional<CardRecord> written;
    try {
        written = db_->editCardRecord(cardID, edit);
    } catch (const NoChange&) {
        return std::nullopt;
    } catch (const BodyDecodeError&) {
        // Written by something that this version cannot read: never replaced.
        setToastMessage(blocktexts::unreadableCardToast());
        return std::nullopt;
    } catch (const std::exception& e) {
        // Nothing changed; the user is told why (another program holding the notebook, a
        // full disk, a read-only file).
        setToastMessage(QStringLiteral("Couldn't change the card: %1.").arg(CardSaveQueue::failureText(e)));
        return std::nullopt;
    }
    if (written) loadCards();
    return written;
}

AppStore::CardBlocks AppStore::loadBlocks(const QString& cardID) const {
    std::optional<CardRecord> card;
    try {
        card = db_->fetchCard(cardID);
    } catch (const std::exception&) {
        return {};
    }
    if (!card) return {};
    CardBlocks out{card->title, {}};
    try {
        out.blocks = blocks(card->bodyJSON);
    } catch (const std::exception&) {
        // An undecodable body opens empty; the editor never saves over it (it opens read-only).
    }
    return out;
}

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

bool AppStore::saveCard(const QString& id, const QString& title, const QList<Block>& list) {
    return saveCard(id, title, [&](QList<Block>& stored) { stored = list; });
}

bool AppStore::saveCard(const QString& id, const QString& title, const std::function<void(QList<Block>&)>& merge) {
    return editStoredCard(id, [&](CardRecord& card, QList<Block>& stored) {
               card.title = title;
               merge(stored);
           })
        .has_value();
}

void AppStore::deleteBlock(const QString& blockID, const QString& cardID) {
    // The block goes into the trash before it leaves the card. Should a tool change the
    // block between the two steps, the trash entry is written again from the new
    // version, so the trash always holds what was removed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const CardBlocks stored = [&] {
            try {
                if (const auto card = db_->fetchCard(cardID)) return CardBlocks{card->title, blocks(card->bodyJSON)};
            } catch (const std::exception&) {
                // Unreadable: the block is not deleted, so nothing goes missing.
            }
            return CardBlocks{};
        }();
        const qsizetype at = indexOfBlock(stored.blocks, blockID);
        if (at < 0) return;
        const Block block = stored.blocks[at];
        try {
            db_->saveBlockToTrash(block.id, cardID, bodyJSON({block}));
        } catch (const std::exception&) {
            setToastMessage(QStringLiteral("Couldn't move the block to the trash, so it stays on the card."));
            return;
        }
        bool changed = false;
        editStoredCard(cardID, [&](CardRecord&, QList<Block>& list) {
            const qsizetype i = indexOfBlock(list, blockID);
            if (i < 0) throw NoChange{};  // removed meanwhile; the trash keeps its copy
            if (!(list[i] == block)) {
                changed = true;
                throw NoChange{};
            }
            list.removeAt(i);
        });
        if (!changed) return;
    }
    setToastMessage(QStringLiteral("The block kept changing, so it stays on the card."));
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
    const auto written =
        editStoredCard(entry.cardID, [&](CardRecord&, QList<Block>& list) { list.append(restored); });
    if (!written) return;
    try {
        db_->deleteFromBlockTrash(entry.id);
    } catch (const std::exception&) {
        // The block is back in its card; its entry stays in the trash, where the user sees it.
    }
    loadBlockTrash();
}

void AppStore::lockLogBlock(const QString& blockID, const QString& cardID) {
    qsizetype lines = 0;
    qsizetype tokens = 0;
    const auto written = editStoredCard(cardID, [&](CardRecord&, QList<Block>& list) {
        const qsizetype i = indexOfBlock(list, blockID);
        if (i < 0) throw NoChange{};
        Block& block = list[i];
        if (block.type != BlockType::DraftLog || !block.data.isText()) throw NoChange{};
        const QString text = block.data.textValue();
        lines = blocktexts::lineCount(text);
        tokens = blocktexts::tokenEstimate(text);
        BlockMetadata meta = block.metadata.value_or(BlockMetadata{});
        meta.insert(kLockedKey, QStringLiteral("true"));
        meta.insert(QStringLiteral("line_count"), QString::number(lines));
        meta.insert(QStringLiteral("token_count"), QString::number(tokens));
        block.type = BlockType::Log;
        block.metadata = meta;
    });
    if (!written) return;
    setToastMessage(QStringLiteral("Log locked — %1 lines, ~%2 tokens").arg(lines).arg(tokens));
}

void AppStore::unlockLogBlock(const QString& blockID, const QString& cardID) {
    const auto written = editStoredCard(cardID, [&](CardRecord&, QList<Block>& list) {
        const qsizetype i = indexOfBlock(list, blockID);
        if (i < 0 || list[i].type != BlockType::Log) throw NoChange{};
        Block& block = list[i];
        BlockMetadata meta = block.metadata.value_or(BlockMetadata{});
        meta.insert(kLockedKey, QStringLiteral("false"));
        block.type = BlockType::DraftLog;
        block.metadata = meta;
    });
    if (!written) return;
    setToastMessage(QStringLiteral("Log unlocked for editing"));
}

bool AppStore::updateBlockMeta(const QString& blockID, const QString& cardID, const QString& key,
                               const QString& value) {
    return editStoredCard(cardID, [&](CardRecord&, QList<Block>& list) {
        const qsizetype i = indexOfBlock(list, blockID);
        if (i < 0) throw NoChange{};
        BlockMetadata meta = list[i].metadata.value_or(BlockMetadata{});
        meta.insert(key, value);
        list[i].metadata = meta;
    }).has_value();
}

// ---- appended blocks --------------------------------------------------------------------

void AppStore::appendTranscriptBlock(const QString& cardID, const Block& after, const QString& text,
                                     const QString& source) {
    const Block block{ULID::generate(), BlockType::Transcript, BlockData::text(text), std::nullopt,
                      BlockMetadata{{QStringLiteral("source_block_id"), after.id}, {QStringLiteral("source"), source}}};
    editStoredCard(cardID, [&](CardRecord&, QList<Block>& list) {
        const qsizetype i = indexOfBlock(list, after.id);
        list.insert(i < 0 ? list.size() : i + 1, block);
    });
}

void AppStore::appendTranslationBlock(const QString& cardID, const QString& text, const QString& language) {
    const Block block{ULID::generate(), BlockType::Translation, BlockData::text(text), std::nullopt,
                      BlockMetadata{{QStringLiteral("language"), language}}};
    editStoredCard(cardID, [&](CardRecord&, QList<Block>& list) { list.append(block); });
}

void AppStore::appendTranslationBlock(const QString& cardID, const Block& after, const QString& text,
                                      const QString& language) {
    const Block block{
        ULID::generate(), BlockType::Translation, BlockData::text(text), std::nullopt,
        BlockMetadata{{QStringLiteral("language"), language}, {QStringLiteral("source_block_id"), after.id}}};
    editStoredCard(cardID, [&](CardRecord&, QList<Block>& list) {
        const qsizetype i = indexOfBlock(list, after.id);
        list.insert(i < 0 ? list.size() : i + 1, block);
    });
}

bool AppStore::appendArtifactBlock(const QString& cardID, const ArtifactRecord& artifact, const Block& block,
                                   const QString& what) {
    const QString failed = QStringLiteral("Couldn't save the %1: ").arg(what);
    std::optional<CardRecord> written;
    try {
        const std::optional<CardRecord> card = db_->fetchCard(cardID);
        if (!card) {
            setToastMessage(failed + QStringLiteral("its card no longer exists."));
            return false;
        }
        (void)blocks(card->bodyJSON);  // an unreadable card gets no artifact row either
        db_->insertArtifact(artifact);
        written = db_->editCard(cardID, [&](QList<Block>& list) { list.append(block); });
    } catch (const BodyDecodeError&) {
        setToastMessage(blocktexts::unreadableCardToast());
        return false;
    } catch (const std::exception& e) {
        setToastMessage(failed + errorText(e));
        return false;
    }
    if (!written) {
        setToastMessage(failed + QStringLiteral("its card no longer exists."));
        return false;
    }
    loadCards();
    return true;
}

}  // namespace qn
