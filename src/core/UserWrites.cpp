#include "core/UserWrites.h"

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
quint64 gLastID = 0;

}  // namespace

UserWrites::Entry& UserWrites::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        leave();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void UserWrites::Entry::leave() {
    const quint64 id = std::exchange(id_, 0);
    if (id == 0) return;
    {
        const std::lock_guard lock(gMutex);
        std::erase_if(gWrites, [id](const UnderWay& w) { return w.id == id; });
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
    QString why;
    {
        const std::lock_guard lock(gMutex);
        for (const UnderWay& w : gWrites) {
            writes.append(Unwritten::Write{w.name, w.plural, w.id});
            if (why.isEmpty()) why = w.failure;
        }
    }
    if (writes.isEmpty()) return std::nullopt;
    return Unwritten::ofWrites(std::move(writes), std::move(why));
}

UserWrites& UserWrites::notifier() {
    static UserWrites instance;
    return instance;
}

}  // namespace qn
