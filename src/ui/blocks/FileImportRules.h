#pragma once

#include <QString>

#include "blocks/Block.h"
#include "ui/Icons.h"

namespace qn::ui {

// The rules of the imported-document row: word counts, the 80-word preview and the
// header symbol. Only as much of a text is read as the answer needs.

inline constexpr qsizetype kFilePreviewWords = 80;

// The number of words of `text` (pieces between QChar::isSpace characters, empty pieces
// dropped), counting no further than `limit` (-1: all).
qsizetype countWords(const QString& text, qsizetype limit = -1);

// "word_count" when it is a decimal integer (optional sign, ASCII digits, within 64 bits),
// else the words of the block's own text ("formatted_md" is never counted).
qint64 fileWordCount(const Block& block);
// The display source has more than 80 words.
bool isPreviewTruncated(const QString& source);
// The source itself when it has 80 words or fewer; else its first 80 words joined by
// single spaces and followed by "…".
QString previewText(const QString& source);

// The header symbol for a stored extension (exact, case-sensitive match).
Symbol iconForExt(const QString& ext);

}  // namespace qn::ui
