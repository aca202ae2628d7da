#pragma once

#include <QHashFunctions>
#include <QString>

namespace qn {

// What the sidebar has selected: one folder or one card, by id.
struct SidebarSelection {
    enum class Kind { folder, card };
    Kind kind = Kind::card;
    QString id;

    static SidebarSelection folder(QString id) { return {Kind::folder, std::move(id)}; }
    static SidebarSelection card(QString id) { return {Kind::card, std::move(id)}; }
    bool isFolder() const { return kind == Kind::folder; }
    bool isCard() const { return kind == Kind::card; }

    friend bool operator==(const SidebarSelection&, const SidebarSelection&) = default;
};

inline size_t qHash(const SidebarSelection& s, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(s.kind), s.id);
}

}  // namespace qn
