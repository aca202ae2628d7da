#pragma once

#include <QString>

namespace qn {

// The one rule for a card's title, whoever sets it (the title field, the tools): a title
// is a name, read on one line in the card list, the window's title and exports, not a
// place for text.

// The most characters a title takes when it is set.
inline constexpr qsizetype kCardTitleMaxLength = 200;

// `given` on one line: every line break and tab a space, at most `room` characters (never
// half of a character written with two code units). What the title field shows of what
// is typed or pasted into it.
QString oneLineTitle(const QString& given, qsizetype room = kCardTitleMaxLength);

// The title stored for `given`: oneLineTitle(given, room), and the empty title (which the
// program shows as "Untitled") when nothing but spaces is left.
QString cardTitle(const QString& given, qsizetype room = kCardTitleMaxLength);

// The most characters an edit of the stored title `stored` may leave: kCardTitleMaxLength,
// or the stored title's own length when it is longer (written before this rule, or by
// another program), so that an edit of a title never cuts it.
qsizetype titleRoom(const QString& stored);

}  // namespace qn
