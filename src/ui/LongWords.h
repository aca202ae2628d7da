#pragma once

#include <QStringView>
#include <QTextOption>

class QTextDocument;

namespace qn::ui {

// The wrapping of text views holding very long words. Qt wraps at word boundaries, or
// anywhere inside a word too long for a line (WrapAtWordBoundaryOrAnywhere), by measuring
// the rest of the word again for every line it breaks it into: a 1 MB line without spaces
// (a log line, an encoded file) takes minutes to lay out, and so does every key typed
// behind it. A view whose text holds a word longer than longestWord wraps anywhere
// instead, which Qt lays out in one pass. The view switches before such a text goes in, so
// that it is laid out once, in that mode.
namespace longwords {

// The longest run of characters without a space or a tab wrapped at word boundaries; a
// text with a longer one is wrapped anywhere. (Laying out a text of n characters takes at
// most about n * longestWord / (2 * characters on a line) more steps than wrapping it
// anywhere does.)
inline constexpr qsizetype longestWord = 256;

// Where a view may break a line at a word boundary. (Qt breaks at other places too,
// between ideographs or after a hyphen; counting them into the word only makes a view wrap
// anywhere sooner.)
bool breaksWord(QChar c);

// The length of the longest run of characters without a break in `text`, counted up to
// longestWord + 1.
qsizetype longestRun(QStringView text);

// The longest run `text` forms put over [from, to) of `doc` (with the words its first and
// last characters join), counted up to about longestWord + 1 on either side.
qsizetype longestRunWith(const QTextDocument& doc, QStringView text, int from, int to);

// The wrap mode for a view holding `text` whole.
inline QTextOption::WrapMode wrapModeFor(QStringView text) {
    return longestRun(text) > longestWord ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

}  // namespace longwords
}  // namespace qn::ui
