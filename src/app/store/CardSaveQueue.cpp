#include "app/store/CardSaveQueue.h"

#include <sqlite3.h>
#include <algorithm>

#include "app/store/Worker.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"

namespace qn {

CardSaveQueue::Options& CardSaveQueue::options() {
    static Options o;
    return o;
}

CardSaveQueue::CardSaveQueue(std::shared_ptr<AppDatabase> db, QObject* parent) : QObject(parent), db_(std::move(db)) {}

CardSaveQueue::~CardSaveQueue() = default;

QString CardSaveQueue::failureText(const std::exception& e) {
    if (const auto* db = dynamic_cast<const DatabaseError*>(&e)) {
        if (db->isBusy()) return QStringLiteral("database is locked");
        switch (db->code()) {
            case SQLITE_FULL: return QStringLiteral("the disk is full");
            case SQLITE_READONLY: return QStringLiteral("the notebook file is read-only");
            case SQLITE_IOERR: return QStringLiteral("the notebook file could not be written");
            default: break;
        }
        // SQLite's own words, without the statement it names.
        QString text = db->message();
        const qsizetype in = text.indexOf(QLatin1String(" (in: "));
        return in >= 0 ? text.left(in) : text;
    }
    return errorText(e);
}

QString CardSaveQueue::noticeText(const QString& failure) {
    return QStringLiteral("Not saved yet: %1. Your changes are kept here and saved as soon as the notebook can be "
                          "written.")
        .arg(failure);
}

quint64 CardSaveQueue::submit(Request request) {
    const QString key = request.key;
    Entry& entry = entries_[key];
    entry.latest = std::move(request);
    entry.latestSerial = nextSerial_++;
    const quint64 serial = entry.latestSerial;
    const bool backingOff = entry.retry && entry.retry->isActive();
    if (!entry.writing && !backingOff) startWrite(key);
    Q_EMIT stateChanged(key);
    return serial;
}

void CardSaveQueue::retryNow(const QString& key) {
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->writing || !it->latest) return;
    if (it->retry) it->retry->stop();
    startWrite(key);
}

void CardSaveQueue::retryAllNow() {
    const QList<QString> keys = entries_.keys();
    for (const QString& key : keys) retryNow(key);
}

bool CardSaveQueue::isPending(const QString& key) const {
    const auto it = entries_.constFind(key);
    return it != entries_.constEnd() && (it->latest.has_value() || it->writing);
}

const CardSaveQueue::Request* CardSaveQueue::unsaved(const QString& key) const {
    const auto it = entries_.constFind(key);
    if (it == entries_.constEnd() || !it->latest) return nullptr;
    return &*it->latest;
}

std::optional<QString> CardSaveQueue::failure(const QString& key) const {
    const auto it = entries_.constFind(key);
    if (it == entries_.constEnd()) return std::nullopt;
    return it->failure;
}

bool CardSaveQueue::hasPending() const {
    return std::any_of(entries_.cbegin(), entries_.cend(), [](const Entry& e) { return e.latest || e.writing; });
}

QString CardSaveQueue::pendingFailure() const {
    for (const Entry& e : entries_) {
        if ((e.latest || e.writing) && e.failure) return *e.failure;
    }
    return QString();
}

void CardSaveQueue::startWrite(const QString& key) {
    Entry& entry = entries_[key];
    if (entry.writing || !entry.latest) return;
    entry.writing = true;
    // The request stays as `latest` until it is written: should the write fail, it is
    // what the next attempt writes (unless a newer save replaces it meanwhile).
    write(QPointer<CardSaveQueue>(this), db_, *entry.latest, entry.latestSerial);
}

CardSaveQueue::Outcome CardSaveQueue::writeNow(AppDatabase& db, const Request& request) {
    Outcome out;
    try {
        QList<Block> stored;
        const std::optional<CardRecord> card =
            db.editCardRecord(request.cardID, [&](CardRecord& record, QList<Block>& list) {
                if (request.title) record.title = *request.title;
                request.merge(list);
                stored = list;
            });
        if (!card) {
            out.kind = Outcome::Kind::gone;
            return out;
        }
        out.kind = Outcome::Kind::written;
        out.revision = db.revisionOfLastWrite();
        out.card = *card;
        out.blocks = std::move(stored);
    } catch (const NothingToSave&) {
        out.kind = Outcome::Kind::nothing;
    } catch (const BodyDecodeError&) {
        out.kind = Outcome::Kind::unreadable;  // never written over
    } catch (const std::exception& e) {
        out.kind = Outcome::Kind::failed;
        out.error = failureText(e);
    }
    return out;
}

QCoro::Task<void> CardSaveQueue::write(QPointer<CardSaveQueue> self, std::shared_ptr<AppDatabase> db,
                                       Request request, quint64 serial) {
    // The write waits on the database (another program's lock for up to the writer's
    // bound): a worker thread does it, and the main thread hears back.
    Outcome outcome;
    try {
        auto task = onWorker<Outcome>([db, request] { return writeNow(*db, request); });
        outcome = co_await std::move(task);
    } catch (const std::exception& e) {
        outcome.kind = Outcome::Kind::failed;
        outcome.error = errorText(e);
    }
    if (self) self->finish(request.key, serial, outcome);
}

void CardSaveQueue::finish(const QString& key, quint64 serial, const Outcome& outcome) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    Entry& entry = *it;
    entry.writing = false;
    if (outcome.kind == Outcome::Kind::failed) {
        entry.failure = outcome.error;
        ++entry.failures;
        scheduleRetry(key, entry);
        Q_EMIT stateChanged(key);
        return;
    }
    entry.failure.reset();
    entry.failures = 0;
    if (entry.retry) entry.retry->stop();
    if (entry.latestSerial == serial) {
        entry.latest.reset();
        delete entry.retry;
        entries_.erase(it);
    }
    // Listeners hear of this write before a newer save of the key is started, so they
    // see the writes in order. (They may queue saves themselves: nothing above is used.)
    if (outcome.kind == Outcome::Kind::written) {
        Q_EMIT saved(Written{key, serial, outcome.card, outcome.blocks, outcome.revision});
    } else {
        Q_EMIT dropped(key, serial, outcome.kind == Outcome::Kind::unreadable);
    }
    if (entries_.contains(key)) startWrite(key);
    Q_EMIT stateChanged(key);
}

void CardSaveQueue::scheduleRetry(const QString& key, Entry& entry) {
    if (!entry.retry) {
        entry.retry = new QTimer(this);
        entry.retry->setSingleShot(true);
        connect(entry.retry, &QTimer::timeout, this, [this, key] { retryNow(key); });
    }
    const Options& o = options();
    const int shift = std::min(entry.failures - 1, 16);
    const qint64 delay = std::min<qint64>(static_cast<qint64>(o.firstRetryMs) << shift, o.maxRetryMs);
    entry.retry->start(static_cast<int>(delay));
}

}  // namespace qn
