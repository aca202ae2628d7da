/*
 * Measures runs of characters between breaks, either in a text alone or as it would join the words
 * around the place it goes in a document. Counting stops just past longestWord, as only crossing
 * that limit matters.
 */
#include "ui/LongWords.h"

#include <QTextDocument>
#include <algorithm>

namespace qn::ui::longwords {

bool breaksWord(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

qsizetype longestRun(QStringView text) {
    qsizetype longest = 0, run = 0;
    for (const QChar c : text) {
        run = breaksWord(c) ? 0 : run + 1;
        longest = std::max(longest, run);
        if (longest > longestWord) break;
    }
    return longest;
}

qsizetype longestRunWith(const QTextDocument& doc, QStringView text, int from, int to) {
    // The words the text's first and last join where it goes, up to longestWord + 1 each.
    qsizetype before = 0, after = 0;
    for (int at = from - 1; at >= 0 && before <= longestWord && !breaksWord(doc.characterAt(at)); --at) ++before;
    const int end = doc.characterCount() - 1;  // (the last is the document's own paragraph end)
    for (int at = to; at < end && after <= longestWord && !breaksWord(doc.characterAt(at)); ++at) ++after;
    const auto firstBreak = std::find_if(text.begin(), text.end(), breaksWord);
    // Without a break the text fuses both neighbours: "xyz" between "ab" and "cd" gives 2 + 3 + 2
    // = 7.
    if (firstBreak == text.end()) return before + text.size() + after;
    const auto lastBreak = std::find_if(text.rbegin(), text.rend(), breaksWord);
    // "x yz" between "ab" and "cd" gives max(2, 2 + 1, 2 + 2) = 4.
    return std::max({longestRun(text), before + (firstBreak - text.begin()), (lastBreak - text.rbegin()) + after});
}

}  // namespace qn::ui::longwords
