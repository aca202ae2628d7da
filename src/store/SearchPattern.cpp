/*
 * Rebuilds the search text in one pass, keeping word characters and turning each run of others
 * into at most one space.
 */
#include "store/SearchPattern.h"

namespace qn {

namespace {

bool isWordChar(char16_t c) {
    if (c >= 0x80) return true;  // everything above ASCII, surrogate halves included
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

QString searchPattern(const QString& query) {
    QString out;
    out.reserve(query.size());
    bool inWord = false;
    for (const QChar qc : query) {
        const char16_t c = qc.unicode();
        if (!isWordChar(c)) {
            inWord = false;
            continue;
        }
        // The space is added only when a next word starts, so none leads or trails: " Foo--Bar! "
        // gives "foo bar".
        if (!inWord && !out.isEmpty()) out += QLatin1Char(' ');
        inWord = true;
        out += (c >= 'A' && c <= 'Z') ? QChar(c + ('a' - 'A')) : qc;
    }
    return out;
}

}  // namespace qn
