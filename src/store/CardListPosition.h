#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <cstdint>

#include "store/CardSummary.h"

namespace qn {

// Where a card list read from AppDatabase stands: the change-log revision it includes
// (every card change this process committed up to it), the database's version as seen
// from the writer, which moves only when another connection (another process) commits,
// and the last number of the notebook's own record of changed cards (`card_changes`,
// kept by every program's writes) that the read included.
// Apart from AppDatabase.h so that the central state's header can keep a position
// without including the database.
struct CardListPosition {
    std::uint64_t revision = 0;
    qint64 foreignVersion = 0;
    qint64 changeMark = 0;
    bool operator==(const CardListPosition&) const = default;
};

// What changed in the card list since a position: the rowids changed since then, the
// ids of the cards the notebook's record names for them, and the live cards among them
// (a changed rowid missing from `cards` is gone from the list: trashed or deleted). A
// rowid may come back under another card (SQLite gives the number of the newest row to the
// next card once that row is deleted): a changed id missing from `cards` is gone too.
// Rows recorded before the record kept ids name none, and this process's own changes are
// named by rowid, so a rowid may have no id here.
struct CardListChanges {
    CardListPosition position{};
    QSet<qint64> changedRowIDs{};
    QSet<QString> changedIDs{};
    QList<CardSummary> cards{};
};

}  // namespace qn
