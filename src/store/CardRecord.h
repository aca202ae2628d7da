#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qn {

// One row of `cards`. Dates are UTC instants, stored to the millisecond.
struct CardRecord {
    QString id;
    QString folderID;
    QString title;
    QString bodyJSON;  // the blocks as card-body JSON
    QString bodyText;  // the search text derived from the blocks
    std::optional<QString> spellName;
    std::optional<QString> cardDate;
    QDateTime createdAt;
    QDateTime updatedAt;
    bool isFavorite = false;
    bool isPrivate = false;
    std::optional<QDateTime> deletedAt;  // set while the card is in the trash

    bool operator==(const CardRecord&) const = default;
};

}  // namespace qn
