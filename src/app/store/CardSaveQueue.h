#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "blocks/Block.h"
#include "core/TestSeams.h"
#include "core/UserWrites.h"
#include "store/CardRecord.h"

namespace qn {

class AppDatabase;

// The card writes the user caused that must not be lost (the card editor's merge-saves
// and reorders, the draft log editor's saves, and every other change of a card made while
// an earlier one was still unwritten or that could not be written at once: creating it,
// favouriting, moving, trashing, a block to the trash and back, locking a log), and the
// folders the user creates, written off the main thread in one database transaction each.
//
// The writes of one card form one line and land in the order they were asked for; one
// write of the line is under way at a time. A folder's writes form a line of their own
// (LineID), kept and retried in the same way. Saves are grouped by key (one key per editor:
// the card editor's is the card id, a draft log's "<card id>/<block id>"): a newer save of
// a key replaces the one of that key still waiting, unless an operation was asked for
// after it. An operation is never replaced. A write stays pending until its transaction
// committed: a write that fails (the notebook locked by another program for longer than
// the writer waits, a full disk, a read-only file) keeps it, records the failure for the
// editors to show and tries the card's line again after a back-off that grows up to
// maxRetryMs. Only a committed write, or a card that is gone or unreadable (nothing to
// write into), ends it. Once the writes' end has come (WritesEnd: a signal's end about to
// say what is unwritten) no new try starts; what waits stays pending. Lives on the main
// thread.
class CardSaveQueue : public QObject {
    Q_OBJECT
public:
    // Thrown by a merge or an operation to write nothing: it ends without a write (a draft
    // log's block that is gone or locked, say).
    struct NothingToSave {};

    struct Request {
        QString key;
        QString cardID;
        // Replaces the stored title when given.
        std::optional<QString> title;
        // Turns the stored blocks into the list to store, inside the write transaction.
        std::function<void(QList<Block>&)> merge;
        // What the editor showed when it made the save: an editor opened again on the same
        // key while the save is still unwritten starts from these, not from the stored card
        // (`edited`: the blocks whose changes the save writes; `title` given when the user
        // changed it).
        QList<Block> working;
        QSet<QString> added;
        QSet<QString> edited;
        // The card as made, for a card whose creation is not written yet: written first
        // (when no card has its id) in the same transaction. A newer save of the key keeps it.
        std::optional<CardRecord> create;
        // The save writes a new order of the blocks (`working`'s): an editor opened again
        // while it is unwritten keeps writing that order.
        bool reorder = false;
        // Turns the stored title into the one to store, inside the write transaction
        // (after `title`), when given.
        std::function<QString(const QString& stored)> retitle = nullptr;
    };

    // Whose writes form one line: a card's, or a folder's (a folder's writes keep their own
    // order and retries, apart from every card's).
    struct LineID {
        enum class Of { card, folder };
        Of of = Of::card;
        QString id;
        static LineID card(const QString& id) { return {Of::card, id}; }
        static LineID folder(const QString& id) { return {Of::folder, id}; }
        bool operator==(const LineID&) const = default;
        friend size_t qHash(const LineID& line, size_t seed = 0) { return qHashMulti(seed, int(line.of), line.id); }
        // The key an operation of the line goes by when it names none: the card id, or
        // "folder:<id>" (no card's id has a colon).
        QString key() const { return of == Of::card ? id : QStringLiteral("folder:") + id; }
    };

    // A write of its own among the writes of its line.
    struct Operation {
        // Names it for isPending() and failure(); the line's key when empty.
        QString key;
        LineID line;
        // Runs on a worker thread (one or more transactions of its own); throws to fail
        // (kept and retried), NothingToSave when there is nothing left to do.
        std::function<void(AppDatabase&)> write;
        // Runs on the main thread once it ended (written, or nothing to write).
        std::function<void()> done;
        // When set, runs on the main thread when a write of it fails: the first time a
        // failure that may pass keeps it waiting (`lasting` false), or once for a failure
        // that does not pass (`lasting` true), which ends it without a write instead of a
        // retry.
        std::function<void(const QString& failure, bool lasting)> failed;
        // When set, the write is one the user asked for (a photo, a recording), named by
        // this entry until it has landed or failed for good (several operations may share
        // one): while it waits it is counted under its name, not among the edits, and a
        // failed try gives the entry its reason.
        std::shared_ptr<UserWrites::Entry> named = nullptr;
    };

    // A committed save: the stored card and its blocks as written.
    struct Written {
        QString key;
        quint64 serial = 0;
        CardRecord card;
        QList<Block> blocks;
        // Where the write stands among every card write of this process (the card list's
        // revision): a list holding the card from a later write keeps that.
        std::uint64_t revision = 0;
    };

    // Back-off of the retries.
    struct Options {
        int firstRetryMs = 500;
        int maxRetryMs = 8000;
    };
#ifdef QN_TEST_SEAMS
    // The back-off of every queue (default: Options{}); tests set it and restore it.
    static Options& options();
#endif

    CardSaveQueue(std::shared_ptr<AppDatabase> db, QObject* parent = nullptr);
    ~CardSaveQueue() override;

    // Queues a save and returns its serial (rising per queue). It is written at once when
    // its card's line holds nothing else and no retry is waiting.
    quint64 submit(Request request);
    // Writes the card's line of `key` now (when nothing of it is under way), back-off or not.
    void retryNow(const QString& key);
    // retryNow for every card (leaving the app).
    void retryAllNow();

    // The key holds a write that is not done yet (waiting, under way or failed).
    bool isPending(const QString& key) const;
    // The card has a write that is not done yet.
    bool isCardPending(const QString& cardID) const;
    // The newest unwritten save of the key, if any.
    const Request* unsaved(const QString& key) const;
    // Why the last write of the key's card failed, while the key holds an unwritten write.
    std::optional<QString> failure(const QString& key) const;
    // Why the last write of the card failed, while it holds unwritten writes.
    std::optional<QString> cardFailure(const QString& cardID) const;
    // Some key holds an unwritten write other than those named as the user's writes
    // (Operation::named), which are counted under their names.
    bool hasPending() const;
    // The first failure among those unwritten writes (empty when none failed).
    QString pendingFailure() const;
    // A write of some line is under way now (on its way to the notebook or in it).
    bool isWriting() const;

    // The user-facing text of a write's failure ("database is locked", "the disk is full", ...).
    static QString failureText(const std::exception& e);
    // Whether a write's failure may pass with time (another program's lock, a read-only or
    // full file, an I/O error), so that the write is worth keeping and trying again.
    static bool mayPass(const std::exception& e);
    // What an editor shows while its edits cannot be written.
    static QString noticeText(const QString& failure);

Q_SIGNALS:
    // A save of `key` was committed; `serial` is the newest save it includes.
    void saved(const qn::CardSaveQueue::Written& written);
    // A save ended without a write: the card is gone or cannot be read, or the merge
    // found nothing to save. `unreadable` for a body that does not decode.
    void dropped(const QString& key, quint64 serial, bool unreadable);
    // The pending state or the failure of `key` changed.
    void stateChanged(const QString& key);

private:
    // An operation reaches the database itself: only the card writer queues one (the
    // changes a view asks for), so nothing a view holds gives a way to the database.
    friend class CardWriter;
    // Queues an operation as submit(Request) does a save.
    quint64 submit(Operation operation);

    struct Item {
        quint64 serial = 0;
        QString key;
        std::optional<Request> save;
        std::optional<Operation> operation;
        bool failureTold = false;  // the operation's `failed` heard of a failure
    };
    // The writes of one card, oldest first; the first is the one under way when `writing`.
    struct Line {
        QList<Item> items;
        bool writing = false;
        std::optional<QString> failure;
        int failures = 0;
        QTimer* retry = nullptr;
    };
    struct Outcome {
        enum class Kind { written, gone, unreadable, nothing, failed } kind = Kind::failed;
        CardRecord card;
        QList<Block> blocks;
        std::uint64_t revision = 0;
        QString error;
        bool lasting = false;  // a failure that does not pass with time
    };

    quint64 enqueue(const LineID& lineID, Item item);
    // retryNow for one line.
    void retryLine(const LineID& lineID);
    void startWrite(const LineID& lineID);
    void finish(const LineID& lineID, quint64 serial, const Outcome& outcome);
    void scheduleRetry(const LineID& lineID, Line& line);
    // stateChanged for `also` and every key of the line.
    void announce(const LineID& lineID, const QString& also);
    // The line that holds the key (the card's line when the key is a card id); nothing
    // when no line holds it.
    std::optional<LineID> lineOfKey(const QString& key) const;
    static Outcome writeNow(AppDatabase& db, const Item& item);
    static QCoro::Task<void> write(QPointer<CardSaveQueue> self, std::shared_ptr<AppDatabase> db, LineID lineID,
                                   Item item);

    std::shared_ptr<AppDatabase> db_;
    QHash<LineID, Line> lines_;
    quint64 nextSerial_ = 1;
};

}  // namespace qn
