#include "app/store/CardSaveQueue.h"

#include <sqlite3.h>
#include <algorithm>

#include "app/store/Worker.h"
#include "core/WritesEnd.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"

namespace qn {

#ifdef QN_TEST_SEAMS
CardSaveQueue::Options& CardSaveQueue::options() {
    static Options o;
    return o;
}
#endif

CardSaveQueue::CardSaveQueue(std::shared_ptr<AppDatabase> db, QObject* parent) : QObject(parent), db_(std::move(db)) {}

CardSaveQueue::~CardSaveQueue() = default;

QString CardSaveQueue::failureText(const std::exception& e) {
    if (const auto* db = dynamic_cast<const DatabaseError*>(&e)) {
        if (db->isBusy()) return QStringLiteral("database is locked");
        if (dynamic_cast<const SideFileError*>(db)) return db->message();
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

bool CardSaveQueue::mayPass(const std::exception& e) {
    const auto* db = dynamic_cast<const DatabaseError*>(&e);
    if (!db) return false;
    if (db->isBusy()) return true;
    switch (db->code()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL: return true;
        default: return false;
    }
}

QString CardSaveQueue::noticeText(const QString& failure) {
    return QStringLiteral("Not saved yet: %1. Your changes are kept here and saved as soon as the notebook can be "
                          "written.")
        .arg(failure);
}

quint64 CardSaveQueue::submit(Request request) {
    Item item;
    item.key = request.key;
    const LineID lineID = LineID::card(request.cardID);
    item.save = std::move(request);
    return enqueue(lineID, std::move(item));
}

quint64 CardSaveQueue::submit(Operation operation) {
    Item item;
    item.key = operation.key.isEmpty() ? operation.line.key() : operation.key;
    const LineID lineID = operation.line;
    item.operation = std::move(operation);
    return enqueue(lineID, std::move(item));
}

quint64 CardSaveQueue::enqueue(const LineID& lineID, Item item) {
    item.serial = nextSerial_++;
    const quint64 serial = item.serial;
    const QString key = item.key;
    Line& line = lines_[lineID];
    bool replaced = false;
    if (item.save) {
        // The newest waiting save of the key, when no operation comes after it, is replaced
        // in its place: the new one holds all it held.
        const qsizetype first = line.writing ? 1 : 0;
        for (qsizetype i = line.items.size() - 1; i >= first; --i) {
            Item& waiting = line.items[i];
            if (waiting.operation) break;
            if (waiting.key != key) continue;
            if (!item.save->create) item.save->create = waiting.save->create;
            waiting = std::move(item);
            replaced = true;
            break;
        }
    }
    if (!replaced) line.items.append(std::move(item));
    const bool backingOff = line.retry && line.retry->isActive();
    if (!line.writing && !backingOff) startWrite(lineID);
    Q_EMIT stateChanged(key);
    return serial;
}

std::optional<CardSaveQueue::LineID> CardSaveQueue::lineOfKey(const QString& key) const {
    if (lines_.contains(LineID::card(key))) return LineID::card(key);
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
        for (const Item& item : it->items) {
            if (item.key == key) return it.key();
        }
    }
    return std::nullopt;
}

void CardSaveQueue::retryNow(const QString& key) {
    if (const std::optional<LineID> lineID = lineOfKey(key)) retryLine(*lineID);
}

void CardSaveQueue::retryLine(const LineID& lineID) {
    const auto it = lines_.find(lineID);
    if (it == lines_.end() || it->writing || it->items.isEmpty()) return;
    if (it->retry) it->retry->stop();
    startWrite(lineID);
}

void CardSaveQueue::retryAllNow() {
    const QList<LineID> lines = lines_.keys();
    for (const LineID& lineID : lines) retryLine(lineID);
}

bool CardSaveQueue::isPending(const QString& key) const {
    for (const Line& line : lines_) {
        for (const Item& item : line.items) {
            if (item.key == key) return true;
        }
    }
    return false;
}

bool CardSaveQueue::isCardPending(const QString& cardID) const {
    const auto it = lines_.constFind(LineID::card(cardID));
    return it != lines_.constEnd() && !it->items.isEmpty();
}

const CardSaveQueue::Request* CardSaveQueue::unsaved(const QString& key) const {
    for (const Line& line : lines_) {
        for (qsizetype i = line.items.size() - 1; i >= 0; --i) {
            if (line.items[i].key == key && line.items[i].save) return &*line.items[i].save;
        }
    }
    return nullptr;
}

std::optional<QString> CardSaveQueue::failure(const QString& key) const {
    for (const Line& line : lines_) {
        for (const Item& item : line.items) {
            if (item.key == key) return line.failure;
        }
    }
    return std::nullopt;
}

std::optional<QString> CardSaveQueue::cardFailure(const QString& cardID) const {
    const auto it = lines_.constFind(LineID::card(cardID));
    if (it == lines_.constEnd() || it->items.isEmpty()) return std::nullopt;
    return it->failure;
}

namespace {

// Whether a line holds a write that is counted among the edits (not named as one of the
// user's writes).
template <typename Items>
bool holdsEdits(const Items& items) {
    return std::any_of(items.cbegin(), items.cend(),
                       [](const auto& item) { return !item.operation || !item.operation->named; });
}

}  // namespace

bool CardSaveQueue::hasPending() const {
    return std::any_of(lines_.cbegin(), lines_.cend(), [](const Line& l) { return holdsEdits(l.items); });
}

bool CardSaveQueue::isWriting() const {
    return std::any_of(lines_.cbegin(), lines_.cend(), [](const Line& l) { return l.writing; });
}

QString CardSaveQueue::pendingFailure() const {
    for (const Line& l : lines_) {
        if (holdsEdits(l.items) && l.failure) return *l.failure;
    }
    return QString();
}

void CardSaveQueue::startWrite(const LineID& lineID) {
    const auto it = lines_.find(lineID);
    if (it == lines_.end() || it->writing || it->items.isEmpty()) return;
    // Past the end's time no new try starts: it waits, named by the end as unwritten.
    if (WritesEnd::passed()) return;
    it->writing = true;
    // The item stays first in the line until it is written: should the write fail, it is
    // what the next attempt writes. The copy on its way to the worker holds no name: the
    // line's own item is the one holder, so the name goes once the write has ended here.
    Item sent = it->items.first();
    if (sent.operation) sent.operation->named.reset();
    write(QPointer<CardSaveQueue>(this), db_, lineID, std::move(sent));
}

CardSaveQueue::Outcome CardSaveQueue::writeNow(AppDatabase& db, const Item& item) {
    Outcome out;
    try {
        if (item.operation) {
            item.operation->write(db);
            out.kind = Outcome::Kind::written;
            return out;
        }
        const Request& request = *item.save;
        if (request.create && !db.fetchCard(request.cardID)) db.insertCard(*request.create);
        QList<Block> stored;
        const std::optional<CardRecord> card =
            db.editCardRecord(request.cardID, [&](CardRecord& record, QList<Block>& list) {
                if (request.title) record.title = *request.title;
                if (request.retitle) record.title = request.retitle(record.title);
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
        out.lasting = !mayPass(e);
    }
    return out;
}

QCoro::Task<void> CardSaveQueue::write(QPointer<CardSaveQueue> self, std::shared_ptr<AppDatabase> db, LineID lineID,
                                       Item item) {
    // The write waits on the database (another program's lock for up to the writer's
    // bound): a worker thread does it, and the main thread hears back.
    Outcome outcome;
    try {
        auto task = onWorker<Outcome>([db, item] { return writeNow(*db, item); });
        outcome = co_await std::move(task);
    } catch (const std::exception& e) {
        outcome.kind = Outcome::Kind::failed;
        outcome.error = errorText(e);
    }
    if (self) self->finish(lineID, item.serial, outcome);
}

void CardSaveQueue::announce(const LineID& lineID, const QString& also) {
    QSet<QString> keys;
    if (!also.isEmpty()) keys.insert(also);
    if (const auto it = lines_.constFind(lineID); it != lines_.constEnd()) {
        for (const Item& item : it->items) keys.insert(item.key);
    }
    for (const QString& key : std::as_const(keys)) Q_EMIT stateChanged(key);
}

void CardSaveQueue::finish(const LineID& lineID, quint64 serial, const Outcome& outcome) {
    const auto it = lines_.find(lineID);
    if (it == lines_.end() || it->items.isEmpty() || it->items.first().serial != serial) return;
    Line& line = *it;
    line.writing = false;
    Item& head = line.items.first();
    const bool toldOperation = outcome.kind == Outcome::Kind::failed && head.operation && head.operation->failed;
    if (toldOperation && outcome.lasting) {
        // A failure that does not pass: the operation ends unwritten, and says so.
        const Item ended = line.items.takeFirst();
        line.failure.reset();
        line.failures = 0;
        if (line.retry) line.retry->stop();
        if (line.items.isEmpty()) {
            delete line.retry;
            lines_.erase(it);
        }
        ended.operation->failed(outcome.error, true);
        startWrite(lineID);
        announce(lineID, ended.key);
        return;
    }
    if (outcome.kind == Outcome::Kind::failed) {
        line.failure = outcome.error;
        ++line.failures;
        if (head.operation && head.operation->named) head.operation->named->setFailure(outcome.error);
        // The operation hears of its first failure (after the line is set to retry: the
        // listener may queue writes, which may move the line's items).
        std::function<void(const QString&, bool)> tell;
        if (toldOperation && !head.failureTold) {
            head.failureTold = true;
            tell = head.operation->failed;
        }
        // A newer save of the same key with no operation before it holds all this one held:
        // the retry writes that one instead.
        if (head.save) {
            for (qsizetype i = 1; i < line.items.size(); ++i) {
                Item& later = line.items[i];
                if (later.operation) break;
                if (later.key != head.key) continue;
                if (!later.save->create) later.save->create = head.save->create;
                line.items.removeFirst();
                break;
            }
        }
        scheduleRetry(lineID, line);
        announce(lineID, QString());
        if (tell) tell(outcome.error, false);
        return;
    }
    line.failure.reset();
    line.failures = 0;
    if (line.retry) line.retry->stop();
    const Item done = line.items.takeFirst();
    if (line.items.isEmpty()) {
        delete line.retry;
        lines_.erase(it);
    }
    // Listeners hear of this write before the next write of the card is started, so they
    // see the writes in order. (They may queue writes themselves: nothing above is used.)
    if (done.operation) {
        if (done.operation->done) done.operation->done();
    } else if (outcome.kind == Outcome::Kind::written) {
        Q_EMIT saved(Written{done.key, serial, outcome.card, outcome.blocks, outcome.revision});
    } else {
        Q_EMIT dropped(done.key, serial, outcome.kind == Outcome::Kind::unreadable);
    }
    startWrite(lineID);
    announce(lineID, done.key);
}

void CardSaveQueue::scheduleRetry(const LineID& lineID, Line& line) {
    if (!line.retry) {
        line.retry = new QTimer(this);
        line.retry->setSingleShot(true);
        connect(line.retry, &QTimer::timeout, this, [this, lineID] { retryLine(lineID); });
    }
#ifdef QN_TEST_SEAMS
    const Options& o = options();
#else
    const Options o;
#endif
    const int shift = std::min(line.failures - 1, 16);
    const qint64 delay = std::min<qint64>(static_cast<qint64>(o.firstRetryMs) << shift, o.maxRetryMs);
    line.retry->start(static_cast<int>(delay));
}

}  // namespace qn
