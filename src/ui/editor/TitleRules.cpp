/*
 * Flattens a typed title to one line, character for character, then cuts it to the limit.
 */
#include "ui/editor/TitleRules.h"

namespace qn::ui {

QString oneLineTitle(const QString& typed) {
    QString out = typed;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t' || u == 0x2028 || u == 0x2029 || u == 0x0B || u == 0x0C ||
            u == 0x85) {
            c = QLatin1Char(' ');
        }
    }
    if (out.size() > kCardTitleMaxLength) {
        qsizetype cut = kCardTitleMaxLength;
        // A pair at indexes 199 and 200 is dropped whole, leaving 199 units.
        if (out.at(cut - 1).isHighSurrogate()) --cut;
        out.truncate(cut);
    }
    return out;
}

}  // namespace qn::ui
