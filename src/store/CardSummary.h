#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace qn {

// What the card list shows of one live card: where it is filed, its title, dates and marks
// (the editor reads the one card it opens, body and all, with fetchCard). A notebook's
// list holds one per card, so nothing goes in that no list reads. `rowID` is SQLite's rowid of
// the row, which the list's change tracking names changed rows by.
struct CardSummary {
    qint64 rowID = 0;
    QString id{};
    QString folderID{};
    QString title{};
    QDateTime createdAt{};
    QDateTime updatedAt{};
    bool isFavorite = false;
    bool isPrivate = false;

    bool operator==(const CardSummary&) const = default;
};

// The order of cards that enter a displayed list together, on top of it: newest created
// first, and of cards created in the same millisecond (the guide's, seeded in one go) the
// later inserted first, where a reload after each insert would have put it.
inline bool enteredBefore(const CardSummary& a, const CardSummary& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.rowID > b.rowID;
}

}  // namespace qn

// Moved in memory as a block when a list of 100,000 shifts (its members hold no pointer
// to themselves), instead of being copied one by one.
Q_DECLARE_TYPEINFO(qn::CardSummary, Q_RELOCATABLE_TYPE);

namespace qn {

// Where a card is filed, and its title, trashed or not. These come before the body in a
// card's row, so reading them costs the same for a card of many megabytes (a column after
// the body is reached through every page of it).
struct CardPlace {
    QString id{};
    QString folderID{};
    QString title{};

    bool operator==(const CardPlace&) const = default;
};

// One search hit for the sidebar: id, title and favourite mark.
struct CardTitle {
    QString id{};
    QString title{};
    bool isFavorite = false;

    bool operator==(const CardTitle&) const = default;
};

}  // namespace qn
