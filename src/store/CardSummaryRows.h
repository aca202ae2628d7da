#pragma once

// Reading `CardSummary` rows (internal to the store): a statement's first ten columns are
// rowid, id, folder_id, title, spell_name, card_date, created_at, updated_at, is_favorite
// and is_private, in that order.

#include <QList>

#include "store/CardSummary.h"
#include "store/RowReader.h"
#include "store/Sqlite.h"

namespace qn::rows {

inline CardSummary readCardSummary(const sql::Statement& s) {
    const sql::RowReader row(s);
    return CardSummary{.rowID = row.get<qint64>(0),
                       .id = row.get<QString>(1),
                       .folderID = row.get<QString>(2),
                       .title = row.get<QString>(3),
                       .spellName = row.get<std::optional<QString>>(4),
                       .cardDate = row.get<std::optional<QString>>(5),
                       .createdAt = row.get<QDateTime>(6),
                       .updatedAt = row.get<QDateTime>(7),
                       .isFavorite = row.get<bool>(8),
                       .isPrivate = row.get<bool>(9)};
}

inline QList<CardSummary> readCardSummaries(sql::Statement& s) {
    QList<CardSummary> out;
    while (s.step()) out.append(readCardSummary(s));
    return out;
}

}  // namespace qn::rows
