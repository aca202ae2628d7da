/*
 * Maps a tier to its display word, item id and file stem. The root tier holds an empty id_, so
 * these methods answer it with fixed text.
 */
#include "spells/SpellTier.h"

namespace qn {

QString SpellTier::tierName() const {
    switch (kind_) {
    case Kind::Folder: return QStringLiteral("folder");
    case Kind::Card: return QStringLiteral("card");
    // Leaving the switch here shares the final return with any value outside the enum.
    case Kind::Root: break;
    }
    return QStringLiteral("root");
}

QString SpellTier::itemID() const { return kind_ == Kind::Root ? QStringLiteral("root") : id_; }

QString SpellTier::stem() const {
    switch (kind_) {
    case Kind::Folder: return QStringLiteral("folder-") + id_;
    case Kind::Card: return QStringLiteral("card-") + id_;
    case Kind::Root: break;
    }
    return QStringLiteral("folder-root");
}

}  // namespace qn
