#pragma once

#include <QString>

namespace qn::ui {

// The most characters the title field takes: a title is a name, read on one line in the
// list, the window's title and exports, not a place for text.
inline constexpr int kCardTitleMaxLength = 200;

// What the title field keeps of `typed` (pasted text included): one line, every line
// break and tab a space, at most kCardTitleMaxLength characters (never half of a
// character written with two code units).
QString oneLineTitle(const QString& typed);

}  // namespace qn::ui
