/*
 * Cleans and shortens card titles; cardTitle builds on oneLineTitle and adds the blank-title rule.
 */
#include "blocks/CardTitle.h"

#include <algorithm>

namespace qn {

QString oneLineTitle(const QString& given, qsizetype room) {
    QString out = given;
    // Swaps one unit for one space, so "\r\n" leaves two spaces and the length is unchanged.
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t' || u == 0x2028 || u == 0x2029 || u == 0x0B || u == 0x0C ||
            u == 0x85) {
            c = QLatin1Char(' ');
        }
    }
    if (out.size() > room) {
        qsizetype cut = std::max<qsizetype>(room, 0);
        // With room 200, a high surrogate at position 199 moves the cut to 199.
        if (cut > 0 && out.at(cut - 1).isHighSurrogate()) --cut;
        out.truncate(cut);
    }
    return out;
}

QString cardTitle(const QString& given, qsizetype room) {
    QString out = oneLineTitle(given, room);
    // Empty, never null: the empty title is a title like any other.
    if (std::all_of(out.cbegin(), out.cend(), [](QChar c) { return c.isSpace(); })) return QStringLiteral("");
    return out;
}

qsizetype titleRoom(const QString& stored) { return std::max(kCardTitleMaxLength, stored.size()); }

}  // namespace qn
