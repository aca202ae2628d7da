#pragma once

// Reading `CardSummary` rows (internal to the store): a statement's first eight columns are
// rowid, id, folder_id, title, created_at, updated_at, is_favorite and is_private, in that
// order.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/CardSummary.h"
#include "store/CardSlots.h"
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

inline CardSummary readCardSummary(const sql::Statement& s, RepeatedTexts& repeated) {
    const sql::RowReader row(s);
    return CardSummary{.rowID = row.get<qint64>(0),
                       .id = row.get<QString>(1),
                       .folderID = repeated.read(s, 2),
                       .title = row.get<QString>(3),
                       .createdAt = row.get<QDateTime>(4),
                       .updatedAt = row.get<QDateTime>(5),
                       .isFavorite = row.get<bool>(6),
                       .isPrivate = row.get<bool>(7)};
}

// The rows' summaries.
inline QList<CardSummary> readCardSummaries(sql::Statement& s) {
    QList<CardSummary> out;
    RepeatedTexts repeated;
    while (s.step()) out.append(readCardSummary(s, repeated));
    return out;
}

// The rows as the slots of a new list, as of `version` (a whole read): ids and titles are
// decoded straight into the list's one text buffer. `cards` and `textChars` (UTF-16 units
// of ids and titles) size the list up front when known, so that its arrays are made once
// at their size instead of growing by copies (each growth and the final fit leave freed
// memory of the list's size behind, which the process keeps).
inline CardSlots readCardSlots(sql::Statement& s, std::uint64_t version, qsizetype cards = 0,
                               qsizetype textChars = 0) {
    CardSlots slots;
    if (cards > 0) slots.reserve(cards, textChars);
    RepeatedTexts repeated;
    const auto textOf = [&](int i) -> std::string_view {
        // As RowReader reads text: anything else is a decoding error.
        if (s.columnType(i) != sql::ValueType::Text) (void)sql::RowReader(s).get<QString>(i);
        return s.columnUtf8(i);
    };
    while (s.step()) {
        const sql::RowReader row(s);
        const std::string_view id = textOf(1);
        const std::string_view title = textOf(3);
        // Decoding never yields more UTF-16 units than it reads bytes.
        const auto [start, idLength] =
            slots.appendText(qsizetype(id.size()), [&](QChar* at) { return sql::decodeTextInto(at, id); });
        const auto [titleStart, titleLength] =
            slots.appendText(qsizetype(title.size()), [&](QChar* at) { return sql::decodeTextInto(at, title); });
        (void)titleStart;  // right after the id
        slots.appendRead(row.get<qint64>(0), start, idLength, titleLength, repeated.read(s, 2),
                         CardSlots::msOf(row.get<QDateTime>(4)), CardSlots::msOf(row.get<QDateTime>(5)),
                         row.get<bool>(6), row.get<bool>(7), version);
    }
    slots.squeeze();
    return slots;
}

}  // namespace qn::rows
