#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qn::ui {

// The icon picker's fixed tables and its rules: seven categories (124 icons, six of them
// in two categories), a keyword index of 47 entries, the search and the recent list.
// Icons are exact strings (U+FE0F variation selectors kept).
namespace icons {

inline constexpr int kMaxRecent = 16;

// "Status", "Places", "Work", "Ideas", "Goals", "World", "Symbols".
const QStringList& categoryOrder();
// The icons of a category in order; empty for any other name.
QStringList categoryIcons(const QString& category);
// The keyword index: (keyword, icons) sorted by keyword.
const QList<QPair<QString, QStringList>>& searchIndex();

// Icons of every keyword containing `query` (already lower-cased; case-sensitive
// substring), keywords visited in sorted order, each icon once, in listed order.
QStringList searchResults(const QString& query);

// The stored recent list ("icon_picker_recent": icons joined with ",") as a list, empty
// pieces dropped.
QStringList recentIcons(const QString& raw);
// The stored value after inserting `icon`: every copy removed, then first, at most 16.
QString recordRecent(const QString& raw, const QString& icon);

}  // namespace icons
}  // namespace qn::ui
