#pragma once

#include <QString>

namespace qn {

// Length limits of the agent count user-perceived characters (grapheme clusters), so a
// cut never splits an accented letter, an emoji sequence or a surrogate pair.

// The number of grapheme clusters in `text`.
qsizetype graphemeCount(const QString& text);

// The first `count` grapheme clusters of `text` (all of it when it has fewer).
QString graphemePrefix(const QString& text, qsizetype count);

}  // namespace qn
