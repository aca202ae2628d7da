/*
 * Counts and cuts text by stepping through Qt's grapheme boundaries from the start of the string.
 */
#include "app/runner/Graphemes.h"

#include <QTextBoundaryFinder>

namespace qn {

qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The start position is not counted: "ab" stops at 1 and 2, giving 2.
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString graphemePrefix(const QString& text, qsizetype count) {
    if (count <= 0) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // "ab" with count 3 ends here after two steps.
        if (next == -1) return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

}  // namespace qn
