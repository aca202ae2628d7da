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
#include "store/CardRecord.h"

namespace qn {

class AppDatabase;

// The editors' card writes (the card editor's merge-saves and reorders, the draft log
// editor's saves), written off the main thread in one database transaction each.
//
// Saves are grouped by key (one key per editor: the card editor's is the card id, a
// draft log's its block id). A key has at most one write under way; a newer save of the
// key replaces the one still waiting, and is written after the one under way, so saves of
// one key land in the order they were made. A save stays pending until its transaction
// committed: a write that fails (the notebook locked by another program for longer than
// the writer waits, a full disk, a read-only file) keeps it, records the failure for the
// editor to show and tries again after a back-off that grows up to maxRetryMs. Only a
// committed write, or a card that is gone or unreadable (nothing to write into), ends it.
// Lives on the main thread.
class CardSaveQueue : public QObject {
    Q_OBJECT
public:
    // Thrown by a merge to write nothing: the save ends without a write (a draft log's
    // block that is gone or locked).
    struct NothingToSave {};

    struct Request {
        QString key;
        QString cardID;
        // Replaces the stored title when given.
        std::optional<QString> title;
        // Turns the stored blocks into the list to store, inside the write transaction.
        std::function<void(QList<Block>&)> merge;
        // What the editor showed when it made the save: an editor opened again on the same
        // key while the save is still unwritten starts from these, not from the stored card.
        QList<Block> working;
        QSet<QString> added;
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

    // Back-off of the retries (seams for tests).
    struct Options {
        int firstRetryMs = 500;
        int maxRetryMs = 8000;
    };
    static Options& options();

    CardSaveQueue(std::shared_ptr<AppDatabase> db, QObject* parent = nullptr);
    ~CardSaveQueue() override;

    // Queues a save and returns its serial (rising per queue). It is written at once when
    // no write of its key is under way and no retry is waiting (then it waits for the retry).
    quint64 submit(Request request);
    // Writes the waiting save of `key` now (when none is under way), back-off or not.
    void retryNow(const QString& key);
    // retryNow for every key (leaving the app).
    void retryAllNow();

    // The key holds a save that is not written yet (waiting, under way or failed).
    bool isPending(const QString& key) const;
    // The newest unwritten save of the key, if any.
    const Request* unsaved(const QString& key) const;
    // Why the last write of the key failed, while its save is still unwritten.
    std::optional<QString> failure(const QString& key) const;
    // Some key holds an unwritten save.
    bool hasPending() const;
    // The first failure among the unwritten saves (empty when none failed).
    QString pendingFailure() const;

    // The user-facing text of a write's failure ("database is locked", "the disk is full", ...).
    static QString failureText(const std::exception& e);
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
    struct Entry {
        std::optional<Request> latest;
        quint64 latestSerial = 0;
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
    };

    void startWrite(const QString& key);
    void finish(const QString& key, quint64 serial, const Outcome& outcome);
    void scheduleRetry(const QString& key, Entry& entry);
    static Outcome writeNow(AppDatabase& db, const Request& request);
    static QCoro::Task<void> write(QPointer<CardSaveQueue> self, std::shared_ptr<AppDatabase> db, Request request,
                                   quint64 serial);

    std::shared_ptr<AppDatabase> db_;
    QHash<QString, Entry> entries_;
    quint64 nextSerial_ = 1;
};

}  // namespace qn
