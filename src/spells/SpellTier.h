#pragma once

#include <QString>

namespace qn {

// The level a spell applies at: one root spell for the notebook, one per folder and
// one per card. Each tier is one file whose stem is also the id of the spell read from it.
class SpellTier {
public:
    enum class Kind { Folder, Card, Root };

    static SpellTier folder(const QString& id) { return SpellTier(Kind::Folder, id); }
    static SpellTier card(const QString& id) { return SpellTier(Kind::Card, id); }
    static SpellTier root() { return SpellTier(Kind::Root, QString()); }

    Kind kind() const { return kind_; }

    // "folder", "card" or "root".
    QString tierName() const;
    // The folder's or card's id; "root" for the root tier.
    QString itemID() const;
    // "folder-<id>", "card-<id>"; the root tier is "folder-root", the same file as the
    // folder tier of the root folder (whose id is "root").
    QString stem() const;

    friend bool operator==(const SpellTier&, const SpellTier&) = default;

private:
    SpellTier(Kind kind, QString id) : kind_(kind), id_(std::move(id)) {}
    Kind kind_;
    QString id_;
};

}  // namespace qn
