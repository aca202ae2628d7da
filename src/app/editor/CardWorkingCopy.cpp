#include "app/editor/CardWorkingCopy.h"

#include <QHash>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <utility>

#include "app/store/AppStore.h"
#include "app/store/ImportService.h"
#include "blocks/CardTitle.h"
#include "blocks/Ulid.h"
#include "core/Background.h"
#include "core/Clock.h"
#include "core/SignalWait.h"

namespace qn {

namespace {

Block newTextBlock() { return Block{.id = ULID::generate(), .type = BlockType::Text, .data = BlockData::text(QString())}; }

QString trashedText() {
    return QStringLiteral(
        "This card was moved to the Trash while it was open here, so it is shown read-only. Restore it from the "
        "Trash to edit it again.");
}

QString deletedText() {
    return QStringLiteral(
        "This card was deleted for good while it was open here, so it is shown read-only until you leave it.");
}

QString keptInTrashText() {
    return QStringLiteral(
        "This card was deleted for good while it was open here. What you typed that was not saved yet is kept in a "
        "copy of the card in the Trash: restore it from there to edit it again.");
}

QString keptTypedToast() {
    return QStringLiteral("The block you were typing in was deleted elsewhere. Your text is kept where it was.");
}

QString keptCaretToast() {
    return QStringLiteral(
        "The block you were in was deleted elsewhere. It stays here while you are in it, and is kept if you type "
        "in it.");
}

QString unreadableMessage() {
    return QStringLiteral(
        "This card's contents can't be read by this version of the app, so it is shown read-only and will not be "
        "changed.");
}

}  // namespace

#ifdef QN_TEST_SEAMS
int& CardWorkingCopy::saveDelayMs() {
    static int ms = kSaveDelayMs;
    return ms;
}

namespace {

// Running while openings are held (it never runs out by itself); released, it runs out at once.
QTimer& openingHold() {
    static QTimer* hold = [] {
        auto* t = new QTimer;  // lives as long as the process
        t->setSingleShot(true);
        return t;
    }();
    return *hold;
}

}  // namespace

void CardWorkingCopy::holdOpenings() { openingHold().start(std::numeric_limits<int>::max()); }

void CardWorkingCopy::releaseOpenings() {
    if (openingHold().isActive()) openingHold().start(0);
}
#endif

CardWorkingCopy::CardWorkingCopy(AppStore& store, QString cardID, QObject* parent)
    : QObject(parent), store_(store), cardID_(std::move(cardID)), kept_(store.cardSaves(), cardID_) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CardWorkingCopy::runSave);
    // Whatever changes the blocks may take the large paste's text away.
    connect(this, &CardWorkingCopy::loaded, this, &CardWorkingCopy::followPendingPaste);
    connect(this, &CardWorkingCopy::blocksEdited, this, &CardWorkingCopy::followPendingPaste);
    connect(&store_, &AppStore::cardsChanged, this, &CardWorkingCopy::cardsChanged);
    connect(&store_, &AppStore::notebookChangedElsewhere, this,
            [this] { followOtherWriters(QPointer<CardWorkingCopy>(this)); });
    CardSaveQueue& saves = store_.cardSaves();
    connect(&saves, &CardSaveQueue::saved, this, &CardWorkingCopy::saved);
    connect(&saves, &CardSaveQueue::dropped, this,
            [this](const QString& key, quint64 serial, bool unreadable) { dropped(key, serial, unreadable); });
    connect(&saves, &CardSaveQueue::stateChanged, this, [this](const QString& key) {
        if (key == cardID_) Q_EMIT saveStateChanged();
    });
    lastSeenUpdate_ = storeUpdatedAt();
    if (const CardSaveQueue::Request* unsaved = saves.unsaved(cardID_)) {
        restoreUnsaved(*unsaved);
    } else {
        load();
    }
}

CardWorkingCopy::~CardWorkingCopy() { flush(); }

void CardWorkingCopy::keepKey(const KeptKey& key) {
    if (!opening_ || !key.isKept()) return;
    kept_.keep(key);
}

std::optional<KeptKeys::Caret> CardWorkingCopy::takeKeptCaret() {
    if (opening_ || kept_.isEmpty()) return std::nullopt;
    std::optional<KeptKeys::Caret> caret = kept_.caret();
    kept_.clear();
    return caret;
}

bool CardWorkingCopy::waitForKeptKeys(qsizetype keptAtRead) {
    if (!opening_ || kept_.isEmpty() || keptAtRead >= kept_.size()) return false;
    // The card as read lacks keys typed meanwhile: it opens as stored once they are written.
    waitingForKept_ = true;
    if (kept_.allWritten()) keptKeysWritten();
    return true;
}

void CardWorkingCopy::keptKeysWritten() {
    if (!waitingForKept_ || !kept_.allWritten()) return;
    waitingForKept_ = false;
    lastSeenUpdate_ = storeUpdatedAt();
    QMetaObject::invokeMethod(this, &CardWorkingCopy::load, Qt::QueuedConnection);
}

int CardWorkingCopy::indexOf(const QString& blockID) const {
    for (int i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].id == blockID) return i;
    }
    return -1;
}

std::optional<QString> CardWorkingCopy::saveFailure() const { return store_.cardSaves().failure(cardID_); }

std::optional<QString> CardWorkingCopy::saveNotice() const {
    if (const std::optional<QString> failure = saveFailure()) return CardSaveQueue::noticeText(*failure);
    return std::nullopt;
}

std::optional<QDateTime> CardWorkingCopy::storeUpdatedAt() const {
    const std::optional<CardSummary> card = store_.listedCard(cardID_);
    return card ? std::optional(card->updatedAt) : std::nullopt;
}

QString CardWorkingCopy::listedTitle() const {
    const std::optional<CardSummary> card = store_.listedCard(cardID_);
    return card ? card->title : QString();
}

namespace {
// The card's search text is never used here, and is as large as its blocks: a large card
// is not held twice over while its blocks are read.
void dropSearchText(AppStore::StoredCard& stored) {
    if (stored.card) stored.card->bodyText = QString();
}
}  // namespace

void CardWorkingCopy::load() {
    const qsizetype keptAtRead = kept_.written();
    if (store_.cardBodyBytes(cardID_).value_or(0) > kParseAsideChars) {
        // A large body (a document imported into the card, say) takes a while to read as
        // well as to parse: it is read on a worker too, and the card opens meanwhile.
        if (blocks_.isEmpty() && !readOnly_) {
            opening_ = true;
            takeTitle(listedTitle());
        }
        readAside(QPointer<CardWorkingCopy>(this), keptAtRead);
        return;
    }
    const AppStore::StoredCard stored = store_.readCard(cardID_);
    takeStored(stored.card, stored.unreadable, keptAtRead);
}

QCoro::Task<void> CardWorkingCopy::readAside(QPointer<CardWorkingCopy> self, qsizetype keptAtRead) {
    const quint64 take = ++self->takes_;
    auto reading = self->store_.readCardInBackground(self->cardID_);
    AppStore::StoredCard stored = co_await std::move(reading);
    dropSearchText(stored);
    // Taken only when nothing came between: no other take, and no edit of blocks shown.
    if (!self || self->takes_ != take || (self->pendingEdit_ && !self->opening_)) co_return;
    self->takeStored(stored.card, stored.unreadable, keptAtRead);
}

QCoro::Task<void> CardWorkingCopy::followOtherWriters(QPointer<CardWorkingCopy> self) {
    if (!self || self->pendingEdit_) co_return;  // the save's landing brings the change in
    const quint64 take = ++self->takes_;
    const qsizetype keptAtRead = self->kept_.written();
    auto reading = self->store_.readCardInBackground(self->cardID_);
    AppStore::StoredCard stored = co_await std::move(reading);
    dropSearchText(stored);
    // Taken only when nothing came between: no edit, no other take of the card.
    if (!self || self->pendingEdit_ || self->takes_ != take) co_return;
    self->lastSeenUpdate_ = self->storeUpdatedAt();
    self->takeStored(stored.card, stored.unreadable, keptAtRead);
}

void CardWorkingCopy::takeStored(const std::optional<CardRecord>& card, bool unreadable, qsizetype keptAtRead) {
    ++takes_;
    if (waitForKeptKeys(keptAtRead)) return;
    if (!card && !unreadable && record_) {
        // It was there when last taken, and no edit of it waits: deleted for good elsewhere.
        cardDeletedElsewhere(false);
        return;
    }
    if (card) noteRecord(*card);
    if (card && !unreadable && card->bodyJSON.size() > kParseAsideChars) {
        // Reading a large body into blocks takes a while: the window keeps turning.
        if (blocks_.isEmpty() && !readOnly_) {
            opening_ = true;
            takeTitle(card->title);
        }
        takeParsed(QPointer<CardWorkingCopy>(this), takes_, *card, keptAtRead);
        return;
    }
    std::optional<QList<Block>> list = QList<Block>();
    if (card && !unreadable) {
        try {
            list = qn::blocks(card->bodyJSON);
        } catch (const std::exception&) {
            list.reset();
        }
    }
    if (unreadable) list.reset();
    takeBlocks(card ? card->title : QString(), std::move(list), card && card->deletedAt.has_value());
}

void CardWorkingCopy::noteRecord(const CardRecord& card) {
    CardRecord record = card;
    record.bodyJSON.clear();
    record.bodyText.clear();
    record_ = std::move(record);
}

QCoro::Task<void> CardWorkingCopy::takeParsed(QPointer<CardWorkingCopy> self, quint64 take, CardRecord card,
                                              qsizetype keptAtRead) {
    auto parsing = inBackground([body = card.bodyJSON]() -> std::optional<QList<Block>> {
        try {
            return qn::blocks(body);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    // The blocks are taken from the event loop even when the worker is done before the
    // wait begins: whoever asked for the take sees the card opening until loaded().
    co_await sleepFor(std::chrono::milliseconds(0));
    std::optional<QList<Block>> list = co_await std::move(parsing);
#ifdef QN_TEST_SEAMS
    if (openingHold().isActive()) {
        SignalWait released(&openingHold(), &QTimer::timeout);
        co_await released;
    }
#endif
    if (!self || self->takes_ != take) co_return;
    // Blocks shown and edited meanwhile: the save's landing brings the stored change in.
    if (self->pendingEdit_ && !self->opening_) co_return;
    if (self->waitForKeptKeys(keptAtRead)) co_return;
    self->opening_ = false;
    self->takeBlocks(card.title, std::move(list), card.deletedAt.has_value());
}

void CardWorkingCopy::takeBlocks(const QString& title, std::optional<QList<Block>> list, bool trashed) {
    ++takes_;
    opening_ = false;
    takeTitle(title);
    if (!list) {
        // Nothing of it is ever written back: the stored text stays as it is.
        readOnly_ = unreadableMessage();
        timer_.stop();
        setPendingEdit(false);
        edited_.clear();
        titleEdited_.reset();
        blocks_.clear();
        Q_EMIT loaded();
        return;
    }
    // A block a run of the program that ended left without its formatting is formatted now.
    if (!trashed && !std::exchange(formatLooked_, true)) store_.imports().formatLeftPending(cardID_, *list);
    apply(title_, std::move(*list), trashed);
}

void CardWorkingCopy::apply(const QString& title, QList<Block> list, bool trashed) {
    ++takes_;
    takeTitle(title);
    // A block deleted here whose removal is still on its way stays out of sight.
    if (!deleted_.isEmpty()) list.removeIf([this](const Block& b) { return deleted_.contains(b.id); });
    QStringList writeBack;
    if (trashed) {
        keptAbsent_.clear();
    } else {
        writeBack = keepHeldBlocks(list);
    }
    // The card as stored from here on: edits count from it.
    edited_.clear();
    titleEdited_.reset();
    if (list.isEmpty()) {
        // Lives only here until a save appends it.
        list.append(newTextBlock());
        added_.insert(list.last().id);
    }
    blocks_ = std::move(list);
    if (trashed) {
        // Nothing more is written into it from here: the trash holds what was typed.
        readOnly_ = keptInTrash_ ? keptInTrashText() : trashedText();
        timer_.stop();
        draggingID_.reset();
    } else {
        readOnly_.reset();
        deletedElsewhere_ = false;
        keptInTrash_ = false;
    }
    writeBackKept(writeBack);
    Q_EMIT loaded();
}

QStringList CardWorkingCopy::keepInPlace(QList<Block>& list, const QList<Block>& working,
                                         const std::function<bool(const Block&)>& keep) {
    QSet<QString> present;
    for (const Block& b : std::as_const(list)) present.insert(b.id);
    QStringList kept;
    for (qsizetype i = 0; i < working.size(); ++i) {
        const Block& w = working[i];
        if (present.contains(w.id) || !keep(w)) continue;
        qsizetype at = 0;
        for (qsizetype j = i - 1; j >= 0; --j) {
            if (!present.contains(working[j].id)) continue;
            const QString& before = working[j].id;
            const auto it = std::find_if(list.cbegin(), list.cend(), [&](const Block& b) { return b.id == before; });
            at = std::distance(list.cbegin(), it) + 1;
            break;
        }
        list.insert(at, w);
        present.insert(w.id);
        kept.append(w.id);
    }
    return kept;
}

void CardWorkingCopy::placeNew(QList<Block>& list, const QList<Block>& working,
                                const std::function<bool(const Block&)>& isNew) {
    QSet<QString> present;
    for (const Block& b : std::as_const(list)) present.insert(b.id);
    qsizetype lastHeld = -1;
    for (qsizetype i = 0; i < working.size(); ++i) {
        if (present.contains(working[i].id)) lastHeld = i;
    }
    keepInPlace(list, working.first(lastHeld + 1), isNew);
    for (qsizetype i = lastHeld + 1; i < working.size(); ++i) {
        if (isNew(working[i])) list.append(working[i]);
    }
}

QStringList CardWorkingCopy::keepHeldBlocks(QList<Block>& list) {
    // The caret's block, deleted elsewhere while the user was in it: the next keys go
    // into it, not into whatever would take the focus.
    const std::optional<QString> caret = caretBlock();
    const QStringList kept = keepInPlace(list, blocks_, [&](const Block& b) {
        if (deleted_.contains(b.id)) return false;
        if (edited_.contains(b.id)) return true;
        return caret && *caret == b.id && b.type == BlockType::Text;
    });
    bool tell = false;
    bool typed = false;
    QStringList writeBack;
    QSet<QString> absent;
    for (const QString& id : kept) {
        if (added_.contains(id)) continue;  // never stored: nothing was deleted
        // Text the user typed into it, already written: the notebook gets it back, as
        // often as the block is deleted elsewhere.
        if (!edited_.contains(id) && typedIn_.contains(id)) writeBack.append(id);
        absent.insert(id);
        if (keptAbsent_.contains(id)) continue;  // told of this deletion already
        tell = true;
        typed = typed || edited_.contains(id) || typedIn_.contains(id);
    }
    keptAbsent_ = std::move(absent);
    if (tell) store_.setToastMessage(typed ? keptTypedToast() : keptCaretToast());
    return writeBack;
}

void CardWorkingCopy::writeBackKept(const QStringList& ids) {
    if (ids.isEmpty()) return;
    for (const QString& id : ids) noteEdit(id);
    scheduleSave();
}

void CardWorkingCopy::cardDeletedElsewhere(bool unwritten) {
    if (deletedElsewhere_ && !unwritten) return;  // said already
    timer_.stop();
    draggingID_.reset();
    deletedElsewhere_ = true;
    if (unwritten && !keptInTrash_) {
        // What the user typed is theirs: it goes into a copy of the card in the trash,
        // where the user finds it, and the deletion elsewhere stays as it was meant.
        keptInTrash_ = true;
        const QDateTime now = Clock::now();
        CardRecord copy = record_.value_or(CardRecord{});
        copy.id = cardID_;
        if (copy.folderID.isEmpty()) copy.folderID = QStringLiteral("root");
        copy.title = title_;
        copy.bodyJSON = QStringLiteral("[]");
        copy.bodyText.clear();
        if (!copy.createdAt.isValid()) copy.createdAt = now;
        copy.updatedAt = now;
        copy.deletedAt = now;
        const QList<Block> working = blocks_;
        QSet<QString> all;
        for (const Block& b : working) all.insert(b.id);
        CardSaveQueue::Request request{.key = cardID_, .cardID = cardID_, .title = title_, .merge = {},
                                       .working = working, .added = all, .edited = all, .create = copy};
        request.merge = [working, all](QList<Block>& stored) { stored = mergeIntoStored(stored, working, all, all); };
        // Pending before it is handed over: the write may land before submit() returns.
        setPendingEdit(true);
        lastSubmitted_ = store_.cardSaves().submit(std::move(request));
        editsOfSave_.insert(lastSubmitted_, edits_);
    }
    readOnly_ = keptInTrash_ ? keptInTrashText() : deletedText();
    Q_EMIT loaded();
}

void CardWorkingCopy::restoreUnsaved(const CardSaveQueue::Request& unsaved) {
    // Edits made in an earlier editor of this card that are not written yet: they are what
    // the user last saw, and the queue is still writing them.
    ++takes_;
    readOnly_.reset();
    // A title the user did not change is the stored one.
    takeTitle(unsaved.title ? *unsaved.title : listedTitle());
    if (unsaved.title) titleEdited_ = ++edits_;
    blocks_ = unsaved.working;
    added_ = unsaved.added;
    // A new order not written yet stays the order the next save writes.
    reorderUnsaved_ = unsaved.reorder;
    for (const QString& id : unsaved.edited) noteEdit(id);
    setPendingEdit(true);
    if (unsaved.create && unsaved.create->deletedAt) {
        // The copy of a card deleted elsewhere, on its way to the trash: nothing more goes in.
        deletedElsewhere_ = true;
        keptInTrash_ = true;
        readOnly_ = keptInTrashText();
    }
    Q_EMIT loaded();
}

void CardWorkingCopy::cardsChanged() {
    const std::optional<QDateTime> now = storeUpdatedAt();
    if (now == lastSeenUpdate_) return;
    lastSeenUpdate_ = now;
    if (!pendingEdit_) load();
}

void CardWorkingCopy::setPendingEdit(bool pending) {
    if (pendingEdit_ == pending) return;
    pendingEdit_ = pending;
    Q_EMIT pendingEditChanged(pending);
}

void CardWorkingCopy::noteEdit(const QString& blockID) {
    edited_.insert(blockID, ++edits_);
    typedIn_.insert(blockID);
}

qsizetype CardWorkingCopy::titleRoom() const { return titleRoom_; }

void CardWorkingCopy::takeTitle(const QString& stored) {
    title_ = stored;
    // A longer title stored keeps its room while this copy lives: shortened by an edit,
    // it may be typed back to its length.
    titleRoom_ = std::max(titleRoom_, qn::titleRoom(stored));
}

void CardWorkingCopy::setTitle(const QString& typed) {
    if (!isTitleEditable()) return;
    if (opening_) {
        // Kept with the keys typed meanwhile, and written with them.
        const QString title = cardTitle(typed, titleRoom());
        if (title == title_) return;
        kept_.keepTitle(title_, title);
        title_ = title;
        return;
    }
    if (isReadOnly()) return;
    const QString title = cardTitle(typed, titleRoom());
    if (title != title_) titleEdited_ = ++edits_;
    title_ = title;
    if (title != listedTitle()) scheduleSave();
}

void CardWorkingCopy::setBlockText(const QString& blockID, const QString& text) {
    if (isReadOnly()) return;
    const int i = indexOf(blockID);
    if (i < 0) return;
    blocks_[i].data = BlockData::text(text);
    noteEdit(blockID);
    scheduleSave();
    followPendingPaste();
}

void CardWorkingCopy::addTextBlock() {
    if (isReadOnly()) return;
    blocks_.append(newTextBlock());
    added_.insert(blocks_.last().id);
    Q_EMIT blocksEdited();
    scheduleSave();
}

void CardWorkingCopy::addDivider() {
    if (isReadOnly()) return;
    blocks_.append(Block{.id = ULID::generate(), .type = BlockType::Divider, .data = BlockData::empty()});
    added_.insert(blocks_.last().id);
    Q_EMIT blocksEdited();
    scheduleSave();
}

void CardWorkingCopy::scheduleSave() {
    if (isReadOnly()) return;
    setPendingEdit(true);
    timer_.start(saveDelayMs());
}

void CardWorkingCopy::flush() {
    if (timer_.isActive()) {
        timer_.stop();
        runSave();
    }
    store_.cardSaves().retryNow(cardID_);
}

QList<Block> CardWorkingCopy::mergeIntoStored(const QList<Block>& stored, const QList<Block>& working,
                                              const QSet<QString>& added, const QSet<QString>& edited,
                                              const QSet<QString>& deleted, QStringList* kept) {
    QHash<QString, const Block*> texts;
    for (const Block& b : working) {
        if (edited.contains(b.id)) texts.insert(b.id, &b);
    }
    QSet<QString> storedIDs;
    QList<Block> merged;
    merged.reserve(stored.size() + added.size());
    for (const Block& s : stored) {
        storedIDs.insert(s.id);
        if (deleted.contains(s.id)) continue;
        const auto it = texts.constFind(s.id);
        merged.append(it != texts.constEnd() ? **it : s);
    }
    // Deleted elsewhere while the user typed in it: what was typed is written back in place.
    const QStringList put = keepInPlace(merged, working, [&](const Block& b) {
        return edited.contains(b.id) && !added.contains(b.id) && !deleted.contains(b.id);
    });
    if (kept) *kept = put;
    placeNew(merged, working, [&](const Block& w) { return !storedIDs.contains(w.id) && added.contains(w.id); });
    return merged;
}

QList<Block> CardWorkingCopy::reorderOntoStored(const QList<Block>& stored, const QList<Block>& working,
                                                const QSet<QString>& added, const QSet<QString>& edited,
                                                const QSet<QString>& deleted, QStringList* kept) {
    QHash<QString, const Block*> storedByID;
    for (const Block& s : stored) storedByID.insert(s.id, &s);
    QSet<QString> placed;
    QList<Block> out;
    out.reserve(stored.size() + added.size());
    for (const Block& w : working) {
        const auto it = storedByID.constFind(w.id);
        const bool isStored = it != storedByID.constEnd();
        // Deleted elsewhere: gone, unless the user typed in it meanwhile.
        if (!isStored && !added.contains(w.id) && !edited.contains(w.id)) continue;
        if (deleted.contains(w.id)) continue;
        if (placed.contains(w.id)) continue;
        placed.insert(w.id);
        if (!isStored && !added.contains(w.id) && kept) kept->append(w.id);
        out.append(!isStored || edited.contains(w.id) ? w : **it);
    }
    for (const Block& s : stored) {
        if (!placed.contains(s.id) && !deleted.contains(s.id)) out.append(s);
    }
    return out;
}

void CardWorkingCopy::runSave() {
    if (isReadOnly()) {
        setPendingEdit(false);
        return;
    }
    const QList<Block> working = blocks_;
    const QSet<QString> added = added_;
    // The store's deletion removes a stored block; a save leaves out only the blocks that
    // were never stored, so a block that comes back to the card afterwards stays.
    const QSet<QString> deleted = unstoredDeleted_;
    QSet<QString> edited;
    for (auto it = edited_.cbegin(); it != edited_.cend(); ++it) edited.insert(it.key());
    // Only what the user changed is written: the title when edited here, the edited blocks.
    CardSaveQueue::Request request{.key = cardID_, .cardID = cardID_,
                                   .title = titleEdited_ ? std::optional(title_) : std::nullopt, .merge = {},
                                   .working = working, .added = added, .edited = edited, .create = std::nullopt};
    // The merge runs on the queue's worker; the main thread reads what it put back once
    // the queue reports the write.
    const bool reorder = reorderUnsaved_;
    request.merge = [working, added, edited, deleted, reorder, kept = mergeKept_](QList<Block>& stored) {
        QStringList put;
        stored = reorder ? reorderOntoStored(stored, working, added, edited, deleted, &put)
                         : mergeIntoStored(stored, working, added, edited, deleted, &put);
        if (put.isEmpty()) return;
        const std::lock_guard<std::mutex> lock(kept->mutex);
        kept->ids += put;
    };
    request.reorder = reorder;
    // The edit stays pending until the queue reports the write committed.
    lastSubmitted_ = store_.cardSaves().submit(std::move(request));
    editsOfSave_.insert(lastSubmitted_, edits_);
}

void CardWorkingCopy::saved(const CardSaveQueue::Written& written) {
    if (written.key == kept_.saveKey()) {
        kept_.noteWritten(written.serial);
        keptKeysWritten();
        return;
    }
    if (written.key != cardID_) return;
    noteRecord(written.card);
    // Blocks the user typed in that were deleted elsewhere, written back by this write.
    QStringList put;
    {
        const std::lock_guard<std::mutex> lock(mergeKept_->mutex);
        put.swap(mergeKept_->ids);
    }
    bool keptTyped = false;
    for (const QString& id : std::as_const(put)) {
        if (!keptAbsent_.contains(id)) keptTyped = true;  // not told of this deletion yet
        keptAbsent_.insert(id);
    }
    if (keptTyped) store_.setToastMessage(keptTypedToast());
    QSet<QString> present;
    for (const Block& b : written.blocks) {
        added_.remove(b.id);  // stored now
        present.insert(b.id);
    }
    // A deletion this write shows done is over: a block of that id coming back later (from
    // the block trash) is shown again.
    if (!deleted_.isEmpty()) deleted_.removeIf([&](const QString& id) { return !present.contains(id); });
    if (!unstoredDeleted_.isEmpty()) {
        unstoredDeleted_.removeIf([&](const QString& id) { return !present.contains(id); });
    }
    // The edits this write holds are stored: later saves leave those blocks (and the title)
    // as stored, so what another writer puts there afterwards stays.
    quint64 held = 0;
    for (auto it = editsOfSave_.begin(); it != editsOfSave_.end() && it.key() <= written.serial;) {
        held = std::max(held, it.value());
        it = editsOfSave_.erase(it);
    }
    for (auto it = edited_.begin(); it != edited_.end();) {
        it = it.value() <= held ? edited_.erase(it) : std::next(it);
    }
    if (titleEdited_ && *titleEdited_ <= held) titleEdited_.reset();
    if (written.serial < lastSubmitted_ || timer_.isActive()) {
        // Newer edits are still on their way: they stay as they are, the rest follows the card.
        refreshUntouched(written);
        return;
    }
    reorderUnsaved_ = false;
    editsOfSave_.clear();
    setPendingEdit(false);
    const std::optional<QDateTime> listed = storeUpdatedAt();
    lastSeenUpdate_ = listed;
    const CardSlots& slots = store_.cardSlots();
    const qsizetype slot = slots.find(cardID_);
    if (listed && (listed->toMSecsSinceEpoch() != written.card.updatedAt.toMSecsSinceEpoch() ||
                   (slot >= 0 && slots.version(slot) > written.revision))) {
        // The list holds the card from a later write or read than this one (a tool's write
        // heard of first): the card is read as it is now.
        load();
        return;
    }
    // The card as written (blocks others added meanwhile included), without reading it back.
    apply(written.card.title, written.blocks, written.card.deletedAt.has_value());
}

void CardWorkingCopy::refreshUntouched(const CardSaveQueue::Written& written) {
    if (reorderUnsaved_) return;  // the working order is still to be written
    QHash<QString, const Block*> mine;
    for (const Block& b : blocks_) {
        if (edited_.contains(b.id)) mine.insert(b.id, &b);
    }
    QSet<QString> stored;
    QList<Block> list;
    list.reserve(written.blocks.size() + added_.size());
    for (const Block& b : written.blocks) {
        stored.insert(b.id);
        if (deleted_.contains(b.id)) continue;
        const auto it = mine.constFind(b.id);
        list.append(it != mine.constEnd() ? **it : b);
    }
    placeNew(list, blocks_, [&](const Block& w) { return !stored.contains(w.id) && added_.contains(w.id); });
    // Blocks deleted elsewhere that the user is typing in, or is in, stay.
    const QStringList writeBack = keepHeldBlocks(list);
    writeBackKept(writeBack);
    if (list == blocks_ && (titleEdited_ || title_ == written.card.title)) return;
    if (!titleEdited_) takeTitle(written.card.title);
    blocks_ = std::move(list);
    Q_EMIT loaded();
}

void CardWorkingCopy::dropped(const QString& key, quint64 serial, bool unreadable) {
    if (key == kept_.saveKey()) {
        kept_.noteDropped(serial);
        keptKeysWritten();
        return;
    }
    if (key != cardID_ || serial < lastSubmitted_ || timer_.isActive()) return;
    reorderUnsaved_ = false;
    setPendingEdit(false);
    lastSeenUpdate_ = storeUpdatedAt();
    if (unreadable) {
        load();  // opens read-only: nothing is written over it
        return;
    }
    // The card is gone (deleted for good elsewhere): what the user typed goes into a copy
    // of it in the trash, and the editor says so.
    cardDeletedElsewhere(true);
}

void CardWorkingCopy::deleteBlockAt(int index) {
    if (isReadOnly() || index < 0 || index >= blocks_.size()) return;
    const Block block = blocks_[index];
    const QString id = block.id;
    const bool stored = !added_.contains(id);
    blocks_.removeAt(index);
    added_.remove(id);
    // Out of view until its removal is done, also when a save holding it is being written
    // now or the removal waits behind other writes of the card. A block never stored has
    // no removal of its own: every later save leaves it out, as a save on its way may store
    // it after all.
    deleted_.insert(id);
    if (!stored) unstoredDeleted_.insert(id);
    Q_EMIT blocksEdited();
    const auto ended = [self = QPointer<CardWorkingCopy>(this), id](bool stillOnCard) {
        if (self) self->deletionEnded(id, stillOnCard);
    };
    if (stored && !store_.deleteBlock(id, cardID_, ended)) {
        // The trash refused it for good: the block stays on the card, and in view.
        deleted_.remove(id);
        blocks_.insert(index, block);
        Q_EMIT blocksEdited();
        if (!pendingEdit_) {
            lastSeenUpdate_ = storeUpdatedAt();
            load();
        }
        return;
    }
    if (pendingEdit_ || store_.cardSaves().isCardPending(cardID_)) {
        // The saves on their way must not bring the block back: the waiting one is replaced
        // by one without it, written after them.
        timer_.stop();
        setPendingEdit(true);
        runSave();
        return;
    }
    lastSeenUpdate_ = storeUpdatedAt();
    load();
}

void CardWorkingCopy::deletionEnded(const QString& blockID, bool stillOnCard) {
    // The card as stored from here on holds the block only if it stayed (it kept changing)
    // or came back (restored from the block trash): then it shows, and saves keep it.
    deleted_.remove(blockID);
    if (!stillOnCard || pendingEdit_ || isReadOnly()) return;  // a landing save brings it in
    lastSeenUpdate_ = storeUpdatedAt();
    load();
}

void CardWorkingCopy::saveReorder() {
    if (isReadOnly()) return;
    timer_.stop();
    reorderUnsaved_ = true;
    setPendingEdit(true);
    runSave();
}

void CardWorkingCopy::startDrag(const QString& blockID) {
    if (isReadOnly()) return;
    draggingID_ = blockID;
}

void CardWorkingCopy::dropEntered(int targetIndex) {
    if (!draggingID_) return;
    const int from = indexOf(*draggingID_);
    if (from < 0 || from == targetIndex || targetIndex < 0 || targetIndex >= blocks_.size()) return;
    blocks_.move(from, targetIndex);
    Q_EMIT blocksEdited();
}

bool CardWorkingCopy::performDrop() {
    if (!draggingID_) return false;
    saveReorder();
    draggingID_.reset();
    return true;
}

// ---- large paste triage ---------------------------------------------------------------

void CardWorkingCopy::notePaste(const QString& blockID, qsizetype pasteStart, const QString& pastedText,
                                const QString& rawContent) {
    if (isReadOnly()) return;
    const int index = indexOf(blockID);
    if (index < 0) return;
    pendingDedup_ = PendingDedup{QUuid::createUuid(), blockID, index, rawContent, pasteStart, pastedText};
    Q_EMIT pendingDedupChanged();
}

void CardWorkingCopy::clearPendingDedup() {
    if (!pendingDedup_) return;
    pendingDedup_.reset();
    Q_EMIT pendingDedupChanged();
}

std::optional<CardWorkingCopy::PasteSpot> CardWorkingCopy::findPaste(const PendingDedup& pending) const {
    const int index = indexOf(pending.blockID);
    if (index < 0 || blocks_[index].type != BlockType::Text) return std::nullopt;
    const std::optional<qsizetype> at =
        pastetriage::findPaste(blocks_[index].data.textValue(), pending.pasteStart, pending.pastedText);
    if (!at) return std::nullopt;
    return PasteSpot{index, *at};
}

std::optional<CardWorkingCopy::PasteSpot> CardWorkingCopy::locatePaste(const PendingDedup& pending) {
    const std::optional<PasteSpot> spot = findPaste(pending);
    if (spot) return spot;
    const int index = indexOf(pending.blockID);
    store_.setToastMessage(index < 0 || blocks_[index].type != BlockType::Text ? pastetriage::blockGoneToast()
                                                                               : pastetriage::pasteChangedToast());
    return std::nullopt;
}

void CardWorkingCopy::followPendingPaste() {
    // The question goes with the paste it asks about: undone, edited away, its block
    // deleted, the card no longer editable.
    if (pendingDedup_ && (isReadOnly() || !findPaste(*pendingDedup_))) clearPendingDedup();
}

bool CardWorkingCopy::admitPaste(const QString& blockID) {
    if (!isReadOnly() && indexOf(blockID) >= 0) return true;
    // The card went (or the block) while the paste was on its way: nothing of it is shown
    // on a card the notebook would not hold it in.
    if (deletedElsewhere_) {
        store_.setToastMessage(refusedPasteText(true));
    } else if (record_ && record_->deletedAt) {
        store_.setToastMessage(refusedPasteText(false));
    } else if (indexOf(blockID) < 0) {
        store_.setToastMessage(pastetriage::blockGoneToast());
    } else {
        store_.setToastMessage(QStringLiteral("Nothing was pasted: this card can't be changed here."));
    }
    return false;
}

QString CardWorkingCopy::refusedPasteText(bool deletedForGood) {
    return deletedForGood
               ? QStringLiteral("Nothing was pasted: this card was deleted for good while the paste was on its way.")
               : QStringLiteral(
                     "Nothing was pasted: this card was moved to the Trash while the paste was on its way.");
}

void CardWorkingCopy::convertPendingToLogBlock() {
    if (!pendingDedup_ || isReadOnly()) return;
    const PendingDedup pending = *pendingDedup_;
    clearPendingDedup();
    const auto spot = locatePaste(pending);
    if (!spot) return;
    Block& block = blocks_[spot->index];
    QString text = block.data.textValue();
    text.remove(spot->start, pending.pastedText.size());
    block.data = BlockData::text(text);
    noteEdit(block.id);
    const Block log{ULID::generate(), BlockType::DraftLog, BlockData::text(pending.rawContent), std::nullopt,
                    BlockMetadata{{QStringLiteral("filename"), QStringLiteral("pasted")},
                                  {QStringLiteral("line_count"), QString::number(pending.lineCount())},
                                  {QStringLiteral("locked"), QStringLiteral("false")}}};
    blocks_.insert(spot->index + 1, log);
    added_.insert(log.id);
    Q_EMIT blocksEdited();
    scheduleSave();
    store_.setToastMessage(pastetriage::openedAsLogToast());
}

void CardWorkingCopy::applyPendingDedup(LogDeduplicator::Mode mode) {
    if (!pendingDedup_ || isReadOnly()) return;
    const PendingDedup pending = *pendingDedup_;
    clearPendingDedup();
    const auto spot = locatePaste(pending);
    if (!spot) return;
    if (pending.pastedText.size() > kDedupAsideChars) {
        deduplicatePasteAside(QPointer<CardWorkingCopy>(this), pending, mode);
        return;
    }
    replacePaste(pending, *spot, LogDeduplicator::deduplicate(pending.pastedText, mode));
}

QCoro::Task<void> CardWorkingCopy::deduplicatePasteAside(QPointer<CardWorkingCopy> self, PendingDedup pending,
                                                         LogDeduplicator::Mode mode) {
    auto deduplicating = inBackground([text = pending.pastedText, mode] { return LogDeduplicator::deduplicate(text, mode); });
    const LogDeduplicator::Result result = co_await std::move(deduplicating);
    if (!self || self->isReadOnly()) co_return;
    // Found again: the user may have typed around the paste meanwhile.
    const auto spot = self->locatePaste(pending);
    if (spot) self->replacePaste(pending, *spot, result);
}

void CardWorkingCopy::replacePaste(const PendingDedup& pending, const PasteSpot& spot,
                                   const LogDeduplicator::Result& result) {
    Block& block = blocks_[spot.index];
    QString text = block.data.textValue();
    text.replace(spot.start, pending.pastedText.size(), result.text);
    block.data = BlockData::text(text);
    noteEdit(block.id);
    store_.setToastMessage(result.summary());
    Q_EMIT blocksEdited();
    scheduleSave();
}

void CardWorkingCopy::deduplicateBlock(const QString& blockID, LogDeduplicator::Mode mode) {
    if (isReadOnly()) return;
    const int index = indexOf(blockID);
    if (index < 0 || !blocks_[index].data.isText()) return;
    const QString text = blocks_[index].data.textValue();
    if (text.size() > kDedupAsideChars) {
        deduplicateBlockAside(QPointer<CardWorkingCopy>(this), blockID, text, mode);
        return;
    }
    replaceByDeduplicated(index, LogDeduplicator::deduplicate(text, mode));
}

QCoro::Task<void> CardWorkingCopy::deduplicateBlockAside(QPointer<CardWorkingCopy> self, QString blockID, QString text,
                                                         LogDeduplicator::Mode mode) {
    auto deduplicating = inBackground([text, mode] { return LogDeduplicator::deduplicate(text, mode); });
    const LogDeduplicator::Result result = co_await std::move(deduplicating);
    if (!self || self->isReadOnly()) co_return;
    const int index = self->indexOf(blockID);
    if (index < 0 || !self->blocks_[index].data.isText() || self->blocks_[index].data.textValue() != text) {
        self->store_.setToastMessage(pastetriage::blockChangedToast());
        co_return;
    }
    self->replaceByDeduplicated(index, result);
}

void CardWorkingCopy::replaceByDeduplicated(int index, const LogDeduplicator::Result& result) {
    const QString blockID = blocks_[index].id;
    blocks_[index] = Block{.id = blockID, .type = BlockType::Text, .data = BlockData::text(result.text)};
    noteEdit(blockID);
    store_.setToastMessage(result.summary());
    Q_EMIT blocksEdited();
    scheduleSave();
}

}  // namespace qn
