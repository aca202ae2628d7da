#include "core/UserWrites.h"

#include <mutex>
#include <utility>
#include <vector>

namespace qn {

namespace {

struct UnderWay {
    quint64 id;
    QString name;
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

UserWrites::Entry UserWrites::enter(const QString& name) {
    quint64 id = 0;
    {
        const std::lock_guard lock(gMutex);
        id = ++gLastID;
        gWrites.push_back(UnderWay{id, name});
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
    QStringList names = underWay();
    if (names.isEmpty()) return std::nullopt;
    return Unwritten::ofWrites(std::move(names));
}

UserWrites& UserWrites::notifier() {
    static UserWrites instance;
    return instance;
}

}  // namespace qn
