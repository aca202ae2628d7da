#include "app/runner/ConversationRecords.h"

#include <QPointer>
#include <chrono>
#include <exception>

#include "core/Error.h"
#include "core/SignalWait.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"
#include "store/UntilUnlocked.h"

namespace qn {

struct ConversationRecords::State {
    std::shared_ptr<AppDatabase> db;
    QPointer<ConversationRecords> owner;
    std::deque<Record> queue;
    std::optional<QString> failure;  // of the oldest record's last whole wait
    struct Lost {
        QString threadID;
        QString text;    // "<what>: <why>"
        quint64 number;  // its mark (addedCount() before it was added)
    };
    QList<Lost> lost;
    quint64 added = 0;  // records added so far; the queue holds the last ones
    bool pumping = false;
    quint64 waitsBegun = 0;   // whole waits for a record begun so far
    quint64 lastFailedWait = 0;  // the number of the last whole wait that failed
};

ConversationRecords::ConversationRecords(std::shared_ptr<AppDatabase> db, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
    state_->db = std::move(db);
    state_->owner = this;
}

// The pump notices at its next resumption that its owner is gone and stops there: what
// still waits is not written (the program is ending).
ConversationRecords::~ConversationRecords() = default;

ConversationRecords::Added ConversationRecords::add(Record record) {
    if (!state_->db) return Added::lost;
    // Without a pump under way nothing waits: the pump started here takes this record first.
    const qsizetype lostBefore = state_->lost.size();
    state_->queue.push_back(std::move(record));
    ++state_->added;
    // Runs at once up to its first suspension: an uncontended record is written here.
    if (!state_->pumping) pump(state_);
    if (state_->queue.empty()) return state_->lost.size() > lostBefore ? Added::lost : Added::written;
    // One more record waits: what the pane says of them changes now, not when the wait
    // for the oldest ends.
    Q_EMIT changed();
    return Added::waiting;
}

void ConversationRecords::retryNow() { Q_EMIT retryRequested(); }

bool ConversationRecords::hasPending() const { return !state_->queue.empty(); }

qsizetype ConversationRecords::pendingCount(const QString& threadID) const {
    qsizetype n = 0;
    for (const Record& r : state_->queue) n += r.threadID == threadID ? 1 : 0;
    return n;
}

ConversationRecords::Waiting ConversationRecords::waiting(const QString& threadID) const {
    Waiting out;
    for (const Record& r : state_->queue) {
        if (r.threadID != threadID) continue;
        if (r.turn) out.turns << *r.turn;
        if (r.deletesRun) {
            out.deletedRuns.insert(*r.deletesRun);
            out.turns.removeIf([&](const TurnRecord& t) { return t.runID == r.deletesRun; });
        }
    }
    return out;
}

std::optional<QString> ConversationRecords::failure() const {
    if (state_->queue.empty()) return std::nullopt;
    return state_->failure.value_or(QString());
}

QStringList ConversationRecords::lost(const QString& threadID) const {
    QStringList out;
    for (const State::Lost& l : state_->lost) {
        if (l.threadID == threadID) out << l.text;
    }
    return out;
}

quint64 ConversationRecords::addedCount() const {
    return state_->added;
}

std::optional<QString> ConversationRecords::unstored(const QString& threadID, quint64 from,
                                                     quint64 to) const {
    QStringList lost;
    for (const State::Lost& l : state_->lost) {
        if (l.threadID == threadID && l.number >= from && l.number < to) lost << l.text;
    }
    if (!lost.isEmpty()) return QStringLiteral("the notebook refused ") + lost.join(QStringLiteral("; "));
    // The queue holds the last records added, in order.
    quint64 number = state_->added - quint64(state_->queue.size());
    for (const Record& r : state_->queue) {
        if (number >= to) break;
        if (number >= from && r.threadID == threadID) return state_->failure.value_or(QString());
        ++number;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ConversationRecords::settled() {
    const std::shared_ptr<State> state = state_;
    // A wait under way now began before this call: only a later one's end counts.
    const quint64 after = state->waitsBegun;
    while (!state->queue.empty()) {
        if (state->lastFailedWait > after) co_return state->failure.value_or(QString());
        if (!state->owner) co_return QStringLiteral("the program is ending");
        SignalWait changed(state->owner.data(), &ConversationRecords::changed,
                           std::chrono::milliseconds(kRetryMs));
        co_await changed;
    }
    co_return std::nullopt;
}

QCoro::Task<void> ConversationRecords::pump(std::shared_ptr<State> state) {
    state->pumping = true;
    while (!state->queue.empty()) {
        const std::function<void(AppDatabase&)> write = state->queue.front().write;
        const std::shared_ptr<AppDatabase> db = state->db;
        ++state->waitsBegun;
        std::exception_ptr failure;
        try {
            auto writing = untilUnlocked([db, write] { write(*db); });
            co_await std::move(writing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!state->owner) co_return;  // the program is ending
        if (!failure) {
            state->queue.pop_front();
            state->failure.reset();
            Q_EMIT state->owner->changed();
            continue;
        }
        const QString why = errorText(failure, QStringLiteral("unknown error"));
        bool refused = false;
        try {
            std::rethrow_exception(failure);
        } catch (const DatabaseError& e) {
            refused = e.isConstraintViolation();
        } catch (...) {
        }
        if (refused) {
            // It can never be written (its thread or run is gone): waiting would hold back
            // every record after it.
            const Record& head = state->queue.front();
            const quint64 number = state->added - quint64(state->queue.size());
            state->lost.append({head.threadID, head.what + QStringLiteral(": ") + why, number});
            state->queue.pop_front();
            Q_EMIT state->owner->changed();
            continue;
        }
        state->failure = why;
        state->lastFailedWait = state->waitsBegun;
        Q_EMIT state->owner->changed();
        SignalWait retry(state->owner.data(), &ConversationRecords::retryRequested,
                         std::chrono::milliseconds(kRetryMs));
        co_await retry;
        if (!state->owner) co_return;
    }
    state->pumping = false;
}

}  // namespace qn
