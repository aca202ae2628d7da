/*
 * Both trims share one loop pair that narrows a range from each end and copies out what remains,
 * differing only in the characters they drop.
 */
#include "core/TextTrim.h"

namespace qn::text {

namespace {

template <typename Trimmed>
QString trimWith(QStringView text, Trimmed trimmed) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmed(text[begin])) ++begin;
    while (end > begin && trimmed(text[end - 1])) --end;
    return text.mid(begin, end - begin).toString();
}

}  // namespace

QString trimSpacesAndTabs(QStringView text) {
    return trimWith(text, [](QChar c) { return c == u' ' || c == u'\t'; });
}

QString trimBlanks(QStringView text) {
    // A tab is a control character, not a space separator, so it needs its own test.
    return trimWith(text, [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; });
}

}  // namespace qn::text
