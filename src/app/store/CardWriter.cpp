/*
 * Changes cards and creates folders, either by a direct database call on the calling thread or
 * through the CardSaveQueue it owns, which writes on a worker thread and retries. writeInOrder
 * chooses between the two for change, addBlocks and appendArtifactBlocks. edit and tryEdit only
 * write directly, editOnWorker and createFolder only queue, and create queues when its direct
 * insert fails in a way that may pass. Queued work reports back through callbacks that hold a
 * QPointer to the writer, since it may end after the writer is gone.
 */
#include "app/store/CardWriter.h"

#include <QPointer>
#include <algorithm>
#include <utility>

#include "app/store/BlockTexts.h"
#include "app/store/Toasts.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "store/AppDatabase.h"
#include "store/UnusedBlobs.h"

namespace qn {

namespace {

// A body that cannot be encoded becomes an empty list, so the caller gets a JSON list to store
// either way.
QString oneTextBlockBody(const QString& markdown) {
    const Block block{.id = ULID::generate(), .type = BlockType::Text, .data = BlockData::text(markdown)};
    try {
        return bodyJSON({block});
    } catch (const std::exception&) {
        return QStringLiteral("[]");
    }
}

}  // namespace

// The queue is given the member db_, as the parameter has been moved from by then. This needs db_
// to be declared before saves_, because members are initialized in the order of their declaration.
CardWriter::CardWriter(std::shared_ptr<AppDatabase> db, Toasts& toasts, QObject* parent)
    : QObject(parent), db_(std::move(db)), toasts_(toasts), saves_(new CardSaveQueue(db_, this)) {
    connect(saves_, &CardSaveQueue::saved, this, [this](const CardSaveQueue::Written& written) {
        Q_EMIT cardWritten(written.card, written.revision);
    });
    // Only saves arrive here; an operation ends through its own `done` or `failed`. A card that is
    // gone, or a merge with nothing to save, passes without a toast.
    connect(saves_, &CardSaveQueue::dropped, this, [this](const QString&, quint64, bool unreadable) {
        if (unreadable) toasts_.showToast(blocktexts::unreadableCardToast());
    });
}

CardWriter::~CardWriter() = default;

QString CardWriter::notSavedYetToast(const QString& what, const QString& failure) {
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls, a folder named "%2" would have the failure text put into its name.
    return QStringLiteral("%1 is not saved yet: %2. It is kept and saved as soon as the notebook can be written.")
        .arg(what, failure);
}

// With afterPending the change joins the card's line whenever that line holds an unwritten write,
// so it cannot overtake one.
CardWriter::Change CardWriter::change(const QString& cardID, const QString& what,
                                      std::function<void(AppDatabase&)> write, std::function<void()> done) {
    return writeInOrder(cardID, what, std::move(write), std::move(done), Order::afterPending);
}

// Tries the write on the calling thread unless the card's line makes it wait, and queues it if it
// has to wait or if the try fails in a way that may pass. When the direct try lands, `done` runs
// before this returns. It does not run after a refusal or a direct NothingToSave. From the queue
// it runs later, also when the write found nothing to do.
CardWriter::Change CardWriter::writeInOrder(const QString& cardID, const QString& what,
                                            std::function<void(AppDatabase&)> write,
                                            std::function<void()> done, Order order,
                                            std::shared_ptr<UserWrites::Entry> named) {
    // Announced after `done`, and only while the writer lives (a queued write may end
    // after it is gone).
    QPointer<CardWriter> self(this);
    std::function<void()> finished = [self, done = std::move(done)] {
        if (done) done();
        if (self) Q_EMIT self->cardsWritten();
    };
    // afterPending waits behind any unwritten write of the card. The other order waits only once
    // the line has recorded a failure: with a save under way that has not failed, cardFailure is
    // empty and the write goes ahead at once.
    const bool waits = order == Order::afterPending ? saves_->isCardPending(cardID)
                                                    : saves_->cardFailure(cardID).has_value();
    if (!waits) {
        try {
            write(*db_);
            finished();
            return Change::written;
        } catch (const CardSaveQueue::NothingToSave&) {
            return Change::written;  // nothing left to change
        } catch (const BodyDecodeError&) {
            toasts_.showToast(blocktexts::unreadableCardToast());
            return Change::refused;
        } catch (const std::exception& e) {
            if (!CardSaveQueue::mayPass(e)) {
                toasts_.showToast(QStringLiteral("Couldn't change the card: %1.").arg(CardSaveQueue::failureText(e)));
                return Change::refused;
            }
            // Kept: it waits in the card's line and is written once the notebook can be.
            toasts_.showToast(notSavedYetToast(what, CardSaveQueue::failureText(e)));
            if (named) named->setFailure(CardSaveQueue::failureText(e));
        }
    } else if (const std::optional<QString> failure = saves_->cardFailure(cardID)) {
        // A change that only waits behind a write that has not failed is queued without a toast.
        toasts_.showToast(notSavedYetToast(what, *failure));
    }
    // The direct try called `write` without moving it, so it is still whole here and may run a
    // second time: it must bear being repeated after a failure. An idle line starts its first try
    // on a worker at once, without a back-off. As `failed` is empty, the queue keeps this
    // operation after any failure, even one that does not pass.
    saves_->submit(CardSaveQueue::Operation{.key = {},
                                            .line = CardSaveQueue::LineID::card(cardID),
                                            .write = std::move(write),
                                            .done = std::move(finished),
                                            .failed = {},
                                            .named = std::move(named)});
    return Change::queued;
}

// An empty result means that nothing was written: the write failed, the edit threw NoChange or the
// card does not exist. Only a failure shows a toast, and nothing is queued for a later try, unlike
// in change.
std::optional<CardRecord> CardWriter::edit(const QString& cardID,
                                           const std::function<void(CardRecord&, QList<Block>&)>& edit) {
    try {
        return tryEdit(cardID, edit);
    } catch (const BodyDecodeError&) {
        // Written by something that this version cannot read: never replaced.
        toasts_.showToast(blocktexts::unreadableCardToast());
    } catch (const std::exception& e) {
        // Nothing changed; the user is told why (another program holding the notebook, a
        // full disk, a read-only file).
        toasts_.showToast(QStringLiteral("Couldn't change the card: %1.").arg(CardSaveQueue::failureText(e)));
    }
    return std::nullopt;
}

// Only NoChange is handled here; every other exception reaches the caller, who has to catch it and
// tell the user.
std::optional<CardRecord> CardWriter::tryEdit(const QString& cardID,
                                              const std::function<void(CardRecord&, QList<Block>&)>& edit) {
    std::optional<CardRecord> written;
    try {
        written = db_->editCardRecord(cardID, edit);
    } catch (const NoChange&) {
        return std::nullopt;
    }
    if (written) Q_EMIT cardsWritten();
    return written;
}

namespace {

// Puts the blocks after the one with afterID, in their given order: x and y after a in [a, b] give
// [a, x, y, b]. Without afterID, or when no block has that id, they go to the end.
void insertBlocks(QList<Block>& list, const QList<Block>& blocks, const std::optional<QString>& afterID) {
    qsizetype at = list.size();
    if (afterID) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].id == *afterID) {
                at = i + 1;
                break;
            }
        }
    }
    for (const Block& block : blocks) list.insert(at++, block);
}

}  // namespace

CardWriter::Change CardWriter::addBlocks(const QString& cardID, const QList<Block>& blocks,
                                         const std::optional<QString>& afterID, const QString& what,
                                         std::shared_ptr<UserWrites::Entry> named,
                                         std::function<void()> done) {
    // Shared rather than a local, since the write may run from the queue after this method has
    // returned.
    auto gone = std::make_shared<bool>(false);
    const Change outcome = writeInOrder(
        cardID, what,
        [cardID, blocks, afterID, gone](AppDatabase& db) {
            const std::optional<CardRecord> written = db.editCardRecord(
                cardID, [&](CardRecord&, QList<Block>& list) { insertBlocks(list, blocks, afterID); });
            if (!written) {
                *gone = true;
                throw CardSaveQueue::NothingToSave{};
            }
        },
        std::move(done), Order::unlessFailing, std::move(named));
    // A direct try that ends in NothingToSave is reported as written, so the flag is what turns a
    // missing card into a refusal.
    return *gone ? Change::refused : outcome;
}

// `edit` runs on a worker thread and may run again after a failed try, so it must own what it uses
// and leave main-thread objects alone. `done` runs on the main thread, at most once: true after a
// commit, false for NoChange, a missing or unreadable card, or a failure that does not pass.
void CardWriter::editOnWorker(const QString& cardID, const QString& what,
                              std::function<void(CardRecord&, QList<Block>&)> edit,
                              std::function<void(bool written)> done) {
    QPointer<CardWriter> self(this);
    // Set on the worker, read on this thread once the write ended.
    struct Ending {
        // Either flag is set only by a try that ends the operation, so a retry finds both still
        // clear.
        bool unwritten = false;
        bool unreadable = false;
    };
    auto ending = std::make_shared<Ending>();
    saves_->submit(CardSaveQueue::Operation{
        .key = {},
        .line = CardSaveQueue::LineID::card(cardID),
        .write =
            [cardID, edit, ending](AppDatabase& db) {
                std::optional<CardRecord> written;
                try {
                    written = db.editCardRecord(cardID, edit);
                } catch (const NoChange&) {
                    // The queue ends an operation on NothingToSave but has no case for NoChange,
                    // so this is turned into the former below.
                    written.reset();
                } catch (const BodyDecodeError&) {
                    ending->unreadable = true;
                    // Thrown on so that the queue ends the operation as unreadable instead of
                    // retrying it. It then calls `done` on the main thread, where the toast can be
                    // shown.
                    throw;
                }
                if (!written) {
                    ending->unwritten = true;
                    throw CardSaveQueue::NothingToSave{};
                }
            },
        .done =
            [self, ending, done] {
                const bool written = !ending->unwritten && !ending->unreadable;
                if (self && ending->unreadable) self->toasts_.showToast(blocktexts::unreadableCardToast());
                if (self && written) Q_EMIT self->cardsWritten();
                if (done) done(written);
            },
        .failed =
            [self, what, done](const QString& failure, bool lasting) {
                if (self) {
                    self->toasts_.showToast(lasting
                                                ? QStringLiteral("Couldn't change the card: %1.").arg(failure)
                                                : notSavedYetToast(what, failure));
                }
                // After a failure that may pass the operation is still queued, so `done` is held
                // back until it really ends.
                if (lasting && done) done(false);
            },
    });
}

bool CardWriter::updateBlockMeta(const QString& blockID, const QString& cardID, const QString& key,
                                 const QString& value) {
    return edit(cardID, [&](CardRecord&, QList<Block>& list) {
               for (Block& block : list) {
                   if (block.id != blockID) continue;
                   // Starts from the block's own metadata, so its other keys are kept; a block
                   // without any gets a new set.
                   BlockMetadata meta = block.metadata.value_or(BlockMetadata{});
                   meta.insert(key, value);
                   block.metadata = meta;
                   return;
               }
               // No block has the id: tryEdit catches this, nothing is written and the result is
               // false without a toast.
               throw NoChange{};
           })
        .has_value();
}

// Reads what the database holds now; writes still waiting in the queue are not included. A missing
// card and a failed read both give an empty result.
CardWriter::CardBlocks CardWriter::stored(const QString& cardID) const {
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
        // An undecodable body reads empty; it is never saved over.
    }
    return out;
}

bool CardWriter::appendArtifactBlock(const QString& cardID, const ArtifactRecord& artifact,
                                     const Block& block, const QString& what, BlobRef blob,
                                     std::shared_ptr<UserWrites::Entry> named,
                                     const std::optional<QString>& beforeBlockID) {
    // Filled by append, since an initializer list would copy the reference instead of moving it.
    QList<BlobRef> blobs;
    blobs.append(std::move(blob));
    return appendArtifactBlocks(cardID, {artifact}, {block}, what, std::move(blobs), std::move(named),
                                beforeBlockID);
}

// Returns true when the write landed or was queued, false when it was refused. A queued write can
// still find its card gone later, which the `done` callback below then handles.
bool CardWriter::appendArtifactBlocks(const QString& cardID, const QList<ArtifactRecord>& artifacts,
                                      const QList<Block>& added, const QString& what, QList<BlobRef> blobs,
                                      std::shared_ptr<UserWrites::Entry> named,
                                      const std::optional<QString>& beforeBlockID) {
    // The files stay only if an artifact names them: however the write ends without
    // storing them, the files the caller wrote go (under the rule of Blobs.h).
    blobs.removeIf([](const BlobRef& b) { return b.path.isEmpty(); });
    auto held = std::make_shared<QList<BlobRef>>(std::move(blobs));
    const auto notStored = [db = db_, held] {
        // The shared list is emptied before its files are dropped, so a second call finds nothing
        // left to drop.
        for (BlobRef& file : std::exchange(*held, {})) auto dropping = dropUnusedBlob(db, std::move(file));
    };
    // The card is read first so that a missing or unreadable card gets no artifact row.
    const QString failed = QStringLiteral("Couldn't save the %1: ").arg(what);
    const QString goneText = failed + QStringLiteral("its card no longer exists.");
    try {
        const std::optional<CardRecord> card = db_->fetchCard(cardID);
        if (!card) {
            toasts_.showToast(goneText);
            notStored();
            return false;
        }
        (void)blocks(card->bodyJSON);
    } catch (const BodyDecodeError&) {
        toasts_.showToast(blocktexts::unreadableCardToast());
        notStored();
        return false;
    } catch (const std::exception& e) {
        if (!CardSaveQueue::mayPass(e)) {
            toasts_.showToast(failed + errorText(e));
            notStored();
            return false;
        }
        // Not readable now (another program's lock): the write below is kept all the same.
    }
    auto gone = std::make_shared<bool>(false);
    QPointer<CardWriter> self(this);
    const Change outcome = writeInOrder(
        cardID, QStringLiteral("The ") + what,
        [cardID, artifacts, added, held, gone, beforeBlockID](AppDatabase& db) {
            const std::optional<CardRecord> written = db.editCardWithArtifacts(
                cardID, artifacts,
                [&](CardRecord&, QList<Block>& list) {
                    // Without beforeBlockID, or when no block matches, the search gives the end
                    // and the blocks are appended. Placing x and y before b in [a, b] gives [a, x,
                    // y, b].
                    const auto before = std::find_if(list.begin(), list.end(), [&](const Block& b) {
                        return beforeBlockID && b.id == *beforeBlockID;
                    });
                    // Kept as an index because inserting into the list can invalidate the
                    // iterator.
                    const qsizetype at = before - list.begin();
                    for (qsizetype i = 0; i < added.size(); ++i) list.insert(at + i, added[i]);
                },
                *held);
            if (!written) {
                *gone = true;
                throw CardSaveQueue::NothingToSave{};
            }
        },
        [self, gone, goneText, notStored] {
            // Reached with the flag set only from the queue, after the caller was already told
            // true, so the toast and the dropping of the files have to happen here.
            if (!*gone) return;
            if (self) self->toasts_.showToast(goneText);
            notStored();
        },
        Order::unlessFailing, std::move(named));
    // A direct try that ends in NothingToSave does not run `done`, so the same steps are taken
    // here.
    if (*gone) {
        toasts_.showToast(goneText);
        notStored();
        return false;
    }
    // writeInOrder has already shown the reason. After a queued outcome the files must stay,
    // because the waiting write still needs them.
    if (outcome == Change::refused) notStored();
    return outcome != Change::refused;
}

// The body that gets written comes from `card`. `first` matters only when the creation is queued:
// it is what an editor opened on the unwritten card starts from.
CardWriter::Change CardWriter::create(const CardRecord& card, const QList<Block>& first) {
    try {
        db_->insertCard(card);
    } catch (const std::exception& e) {
        if (!CardSaveQueue::mayPass(e)) {
            toasts_.showToast(QStringLiteral("Couldn't create the card: %1.").arg(CardSaveQueue::failureText(e)));
            return Change::refused;
        }
        // Not written now (another program holds the notebook, say): the creation becomes
        // the card's first save, kept and retried like one; an editor opened on it writes
        // what is typed after it, and the list shows the card once it is written.
        CardSaveQueue::Request creation;
        // The card editor saves under the same key, so its first save can replace this one while
        // it waits and take over `create`.
        creation.key = card.id;
        creation.cardID = card.id;
        creation.title = card.title;
        // The card's own body already holds its blocks, so there is nothing to merge. It must
        // still be set: the queue calls it without a check, and an empty std::function throws.
        creation.merge = [](QList<Block>&) {};
        creation.working = first;
        for (const Block& block : first) creation.added.insert(block.id);
        creation.create = card;
        saves_->submit(std::move(creation));
        toasts_.showToast(notSavedYetToast(QStringLiteral("The new card"), CardSaveQueue::failureText(e)));
        return Change::queued;
    }
    // A queued creation is announced later instead, by cardWritten, once the queue reports the
    // save.
    Q_EMIT cardsWritten();
    return Change::written;
}

// Inserts directly on the calling thread, without the queue and without emitting cardsWritten.
QString CardWriter::insertTextCard(const QString& title, const QString& markdown, const QString& folderID) {
    CardRecord card;
    card.id = ULID::generate();
    card.folderID = folderID;
    card.title = title;
    card.bodyJSON = oneTextBlockBody(markdown);
    card.bodyText = markdown;
    card.createdAt = Clock::now();
    // Copied, not read from the clock again, so that both times of a new card are equal.
    card.updatedAt = card.createdAt;
    try {
        db_->insertCard(card);
    } catch (const std::exception&) {
        // Ignored: the id is returned all the same.
    }
    return card.id;
}

// `done` runs when the folder was written or was found there already, but not after a failure that
// does not pass.
void CardWriter::createFolder(const FolderRecord& folder, std::function<void()> done) {
    // The folder's own line, on a worker like every write the user asks for: never written
    // on this thread. A retry after a write that landed unseen finds the folder there and
    // has nothing left to do.
    QPointer<CardWriter> self(this);
    const QString what = QStringLiteral("The folder \u201C%1\u201D").arg(folder.name);
    saves_->submit(CardSaveQueue::Operation{
        .key = {},
        .line = CardSaveQueue::LineID::folder(folder.id),
        .write =
            [folder](AppDatabase& db) {
                if (db.fetchFolder(folder.id)) throw CardSaveQueue::NothingToSave();
                db.insertFolder(folder);
            },
        .done = std::move(done),
        .failed =
            [self, what](const QString& failure, bool lasting) {
                if (!self) return;
                // Shown at most twice for one folder: at the first failure that may pass, and
                // again if a later try fails for good.
                self->toasts_.showToast(lasting ? QStringLiteral("Couldn't create the folder: %1.").arg(failure)
                                                : notSavedYetToast(what, failure));
            },
    });
}

}  // namespace qn
