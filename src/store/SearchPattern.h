#pragma once

#include <QString>

namespace qn {

// The full-text pattern for a user's search text: the text split into words the way
// FTS5's "ascii" tokenizer splits a query (ASCII letters and digits and every character
// above U+007F are word characters; every other ASCII character separates words; ASCII
// capitals are folded to lower case), joined with single spaces. Every word is a plain
// token for FTS5, so the pattern asks for all words in any order and column, and no
// query syntax (quotes, operators, prefixes, column filters, parentheses) survives.
// Empty when the text has no word.
QString searchPattern(const QString& query);

}  // namespace qn
