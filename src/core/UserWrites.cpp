/*
 * Keeps one process-wide list of the writes in progress, guarded by a single mutex, and beside it
 * a short history of those that failed for good. enter() appends a record and returns an Entry
 * that carries only its id; leave() and fail() take the record out by that id, while setFailure()
 * just notes a reason on it. The static readers copy what they need under the same lock, so their
 * results stay valid after the list changes.
 */
#include "core/UserWrites.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace qn {

namespace {

struct UnderWay {
    quint64 id;
    QString name;
    bool plural;
    QString failure;  // why its last try failed, while it is kept
};

std::mutex gMutex;
std::vector<UnderWay> gWrites;  // in the order they began
// enter() increments this before use, so ids start at 1 and an id of 0 can mean an entry that
// holds no write.
quint64 gLastID = 0;
// The last writes that failed for good, and how many failed so far (the number of the last).
std::deque<UserWrites::Failure> gFailures;
quint64 gFailed = 0;

}  // namespace

UserWrites::Entry& UserWrites::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        // The write held so far has to end first: once its id is overwritten, no entry could take
        // its record out of gWrites.
        leave();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void UserWrites::Entry::leave() {
    // Clearing the id first makes a second call do nothing, as when the destructor runs after
    // leave() or fail().
    const quint64 id = std::exchange(id_, 0);
    if (id == 0) return;
    {
        const std::lock_guard lock(gMutex);
        std::erase_if(gWrites, [id](const UnderWay& w) { return w.id == id; });
    }
    // Emitted after the lock is released: a directly connected receiver that calls underWay()
    // would otherwise lock the same non-recursive mutex again and hang.
    Q_EMIT notifier().changed();
}

void UserWrites::Entry::fail(const QString& why) {
    const quint64 id = std::exchange(id_, 0);
    if (id == 0) return;
    {
        const std::lock_guard lock(gMutex);
        const auto it = std::find_if(gWrites.begin(), gWrites.end(), [id](const UnderWay& w) { return w.id == id; });
        if (it != gWrites.end()) {
            gFailures.push_back(Failure{it->name, it->plural, why});
            if (gFailures.size() > std::size_t(kKeptFailures)) gFailures.pop_front();
            ++gFailed;
            gWrites.erase(it);
        }
    }
    Q_EMIT notifier().changed();
}

void UserWrites::Entry::setFailure(const QString& why) const {
    if (id_ == 0) return;
    const std::lock_guard lock(gMutex);
    for (UnderWay& w : gWrites) {
        if (w.id == id_) w.failure = why;
    }
}

UserWrites::Entry UserWrites::enter(const QString& name, bool plural) {
    quint64 id = 0;
    {
        const std::lock_guard lock(gMutex);
        id = ++gLastID;
        gWrites.push_back(UnderWay{id, name, plural, QString()});
    }
    Q_EMIT notifier().changed();
    return Entry(id);
}

QStringList UserWrites::underWay() {
    const std::lock_guard lock(gMutex);
    QStringList names;
    names.reserve(static_cast<qsizetype>(gWrites.size()));
    for (const UnderWay& w : gWrites) names.append(w.name);
    return names;
}

std::optional<Unwritten> UserWrites::unwritten() {
    QList<Unwritten::Write> writes;
    {
        // Each with its own reason: one write's failure says nothing of another.
        const std::lock_guard lock(gMutex);
        for (const UnderWay& w : gWrites) writes.append(Unwritten::Write{w.name, w.plural, w.id, w.failure});
    }
    if (writes.isEmpty()) return std::nullopt;
    return Unwritten::ofWrites(std::move(writes));
}

quint64 UserWrites::failureMark() {
    const std::lock_guard lock(gMutex);
    return gFailed;
}

QList<UserWrites::Failure> UserWrites::failuresSince(quint64 mark) {
    const std::lock_guard lock(gMutex);
    QList<Failure> since;
    // With 20 failures counted and 16 kept, mark 18 gives the last 2 and mark 0 gives 16. A mark
    // at or past the count gives 0 instead of wrapping below zero.
    const quint64 count = gFailed > mark ? std::min<quint64>(gFailed - mark, gFailures.size()) : 0;
    for (auto it = gFailures.end() - static_cast<std::ptrdiff_t>(count); it != gFailures.end(); ++it)
        since.append(*it);
    return since;
}

QString UserWrites::failedText(const QList<Failure>& failures) {
    QStringList sentences;
    for (const Failure& f : failures) {
        QString name = f.name;
        if (!name.isEmpty()) name[0] = name[0].toUpper();
        QString why = f.why;
        // The sentence brings its own full stop, so one at the end of the reason would be doubled.
        if (why.endsWith(u'.')) why.chop(1);
        sentences.append(why.isEmpty() ? QStringLiteral("%1 couldn't be finished.").arg(name)
                                       : QStringLiteral("%1 couldn't be finished: %2.").arg(name, why));
    }
    return sentences.join(u' ');
}

UserWrites& UserWrites::notifier() {
    static UserWrites instance;
    return instance;
}

}  // namespace qn
