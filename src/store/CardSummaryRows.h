#pragma once

// Reading `CardSummary` rows (internal to the store): a statement's first eight columns are
// rowid, id, folder_id, title, created_at, updated_at, is_favorite and is_private, in that
// order.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <optional>
#include <string_view>

#include "store/CardSummary.h"
#include "store/PackedTexts.h"
#include "store/RowReader.h"
#include "store/Sqlite.h"

namespace qn::rows {

// Texts that repeat across the rows of one read (folder ids): each distinct
// text is decoded once and every row holding it shares that one string, instead of a
// copy per row.
class RepeatedTexts {
public:
    // The text of column `i` (as RowReader reads text: anything else is a decoding error).
    QString read(const sql::Statement& s, int i) {
        if (s.columnType(i) != sql::ValueType::Text) return sql::RowReader(s).get<QString>(i);
        const std::string_view raw = s.columnUtf8(i);
        const auto seen = seen_.constFind(QByteArray::fromRawData(raw.data(), qsizetype(raw.size())));
        if (seen != seen_.cend()) return *seen;
        QByteArray key(raw.data(), qsizetype(raw.size()));  // before the text is decoded
        QString text = s.columnText(i);
        seen_.insert(std::move(key), text);
        return text;
    }

private:
    QHash<QByteArray, QString> seen_;
};

// The text of column `i`, packed with the read's other texts when `packed` is given.
inline QString readText(const sql::Statement& s, int i, sql::PackedTexts* packed) {
    if (!packed || s.columnType(i) != sql::ValueType::Text) return sql::RowReader(s).get<QString>(i);
    return packed->decode(s.columnUtf8(i));
}

inline CardSummary readCardSummary(const sql::Statement& s, RepeatedTexts& repeated,
                                   sql::PackedTexts* packed) {
    const sql::RowReader row(s);
    return CardSummary{.rowID = row.get<qint64>(0),
                       .id = readText(s, 1, packed),
                       .folderID = repeated.read(s, 2),
                       .title = readText(s, 3, packed),
                       .createdAt = row.get<QDateTime>(4),
                       .updatedAt = row.get<QDateTime>(5),
                       .isFavorite = row.get<bool>(6),
                       .isPrivate = row.get<bool>(7)};
}

// The rows' summaries; a read of many rows passes `packed` for their ids and titles.
inline QList<CardSummary> readCardSummaries(sql::Statement& s, sql::PackedTexts* packed = nullptr) {
    QList<CardSummary> out;
    RepeatedTexts repeated;
    while (s.step()) out.append(readCardSummary(s, repeated, packed));
    return out;
}

}  // namespace qn::rows
