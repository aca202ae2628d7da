#include "ui/blocks/AnsiParser.h"

#include <QVarLengthArray>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace qn::ui::ansi {

namespace {

// The end of an SGR sequence starting with the ESC at `at`: ESC "[", a run of decimal
// digits (of any script, as \d with Unicode properties reads them) and ";", then "m".
// -1 when no such sequence starts there. `paramsEnd` receives where the run ends.
qsizetype sgrEnd(const QString& text, qsizetype at, qsizetype& paramsEnd) {
    const qsizetype n = text.size();
    const QChar* d = text.constData();
    qsizetype i = at + 1;
    if (i >= n || d[i] != QLatin1Char('[')) return -1;
    ++i;
    while (i < n) {
        const char16_t u = d[i].unicode();
        if ((u >= u'0' && u <= u'9') || u == u';') {
            ++i;
        } else if (u < 0x80) {
            break;
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(d[i + 1].unicode())) {
            if (!QChar::isDigit(QChar::surrogateToUcs4(u, d[i + 1].unicode()))) break;
            i += 2;
        } else if (QChar::isDigit(u)) {
            ++i;
        } else {
            break;
        }
    }
    paramsEnd = i;
    if (i >= n || d[i] != QLatin1Char('m')) return -1;
    return i + 1;
}

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

struct Rendition {
    std::optional<QColor> color;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// Reads one parameter: empty is 0; ASCII digits within the signed 64-bit range;
// anything else (other scripts' digits, an overflow) is none.
std::optional<qint64> parameter(QStringView field) {
    if (field.isEmpty()) return 0;
    qint64 value = 0;
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9') return std::nullopt;
        const int digit = u - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Applies the parameters of one sequence to `r`, walking them as a terminal would.
void apply(QStringView params, Rendition& r) {
    // Parameters are read as the walk needs them; 38;2;r;g;b looks four ahead.
    QVarLengthArray<qint64, 16> p;
    qsizetype at = 0;
    while (true) {
        const qsizetype semi = params.indexOf(QLatin1Char(';'), at);
        const QStringView field = semi < 0 ? params.mid(at) : params.mid(at, semi - at);
        if (auto v = parameter(field)) p.append(*v);
        if (semi < 0) break;
        at = semi + 1;
    }
    for (qsizetype i = 0; i < p.size();) {
        const qint64 code = p[i];
        if (code == 0) {
            r = Rendition{};
        } else if (code == 1) {
            r.bold = true;
        } else if (code == 3) {
            r.italic = true;
        } else if (code == 4) {
            r.underline = true;
        } else if (auto c = colorForCode(code)) {
            r.color = *c;
        } else if (code == 38 && i + 4 < p.size() && p[i + 1] == 2) {
            // Components above 255 are clamped: a colour cannot be brighter than full.
            auto component = [](qint64 v) { return double(std::clamp<qint64>(v, 0, 255)) / 255.0; };
            r.color = rgb(component(p[i + 2]), component(p[i + 3]), component(p[i + 4]));
            i += 5;
            continue;
        }
        ++i;
    }
}

}  // namespace

QColor defaultForeground() {
    static const QColor white = rgb(0.9, 0.9, 0.9);
    return white;
}

std::optional<QColor> colorForCode(qint64 code) {
    // Fixed colours: the panel is a dark terminal in both appearances. 31..35 are the
    // system colours of a light desktop theme, the rest as a terminal draws them.
    static const std::array<QColor, 16> table{
        rgb(0.2, 0.2, 0.2),     QColor(255, 59, 48),   QColor(40, 205, 65),   QColor(255, 204, 0),
        QColor(0, 122, 255),    QColor(175, 82, 222),  rgb(0.0, 0.8, 0.8),    rgb(0.9, 0.9, 0.9),
        rgb(0.5, 0.5, 0.5),     rgb(1.0, 0.5, 0.5),    rgb(0.5, 1.0, 0.5),    rgb(1.0, 1.0, 0.5),
        rgb(0.5, 0.5, 1.0),     rgb(1.0, 0.5, 1.0),    rgb(0.5, 1.0, 1.0),    rgb(1.0, 1.0, 1.0),
    };
    if (code >= 30 && code <= 37) return table[size_t(code - 30)];
    if (code >= 90 && code <= 97) return table[size_t(code - 90 + 8)];
    return std::nullopt;
}

AnsiText parse(const QString& input) {
    AnsiText out;
    out.text.reserve(input.size());
    Rendition r;
    auto emitPiece = [&](qsizetype from, qsizetype to) {
        if (to <= from) return;
        const qsizetype start = out.text.size();
        out.text.append(QStringView(input).mid(from, to - from));
        const QColor color = r.color.value_or(defaultForeground());
        if (!out.runs.isEmpty()) {
            Run& last = out.runs.last();
            if (last.color == color && last.bold == r.bold && last.italic == r.italic && last.underline == r.underline &&
                last.start + last.length == start) {
                last.length += to - from;
                return;
            }
        }
        out.runs.append(Run{start, to - from, color, r.bold, r.italic, r.underline});
    };
    // Leftmost sequences first, as a scan with the pattern "\x1b\[([\d;]*)m" (Unicode
    // digits) finds them; a failed start is skipped by one character.
    qsizetype cursor = 0;
    qsizetype at = input.indexOf(QChar(0x1b));
    while (at >= 0) {
        qsizetype paramsEnd = 0;
        const qsizetype end = sgrEnd(input, at, paramsEnd);
        if (end < 0) {
            at = input.indexOf(QChar(0x1b), at + 1);
            continue;
        }
        emitPiece(cursor, at);
        apply(QStringView(input).mid(at + 2, paramsEnd - at - 2), r);
        cursor = end;
        at = input.indexOf(QChar(0x1b), end);
    }
    emitPiece(cursor, input.size());
    return out;
}

void fillDocument(QTextDocument& doc, const AnsiText& parsed, const QFont& baseFont) {
    doc.clear();
    doc.setDefaultFont(baseFont);
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    for (const Run& run : parsed.runs) {
        QTextCharFormat format;
        QFont font = baseFont;
        if (run.bold) font.setBold(true);
        if (run.italic) font.setItalic(true);
        format.setFont(font);
        format.setForeground(run.color);
        if (run.underline) format.setFontUnderline(true);
        cursor.insertText(parsed.text.mid(run.start, run.length), format);
    }
    cursor.endEditBlock();
}

double estimatedHeight(const QString& raw) {
    const qsizetype lines = raw.count(QLatin1Char('\n')) + 1;
    return std::max(18.0 * double(lines) + 16.0, 60.0);
}

}  // namespace qn::ui::ansi
