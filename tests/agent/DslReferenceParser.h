/*
 * Turns a text into a list of DSLAction by one left-to-right walk. parse finds an opener, reads
 * its name and the end of the tag, collects the attributes, then looks for the matching closer and
 * hands the body between them to parseChildren. The helpers share no state: they take the string
 * with a half-open range [i, end) and return an index or a pair of indexes, so a caller must carry
 * on from the returned position.
 */
#pragma once

// A deliberately plain reading of inline action tags: every step scans the text afresh,
// exactly as the rules read, with no index and no shortcut. Quadratic on hostile input,
// so only for small texts; the tests and the fuzz target compare the real parser to it.

#include <QList>
#include <QString>

#include "agent/tags/DSLAction.h"

namespace qn::test::reference {

// Needs i < end. A surrogate pair that end would split is read as a lone unit of width 1, so no
// caller steps past its range.
inline char32_t cpAt(const QString& s, qsizetype i, qsizetype end, int* w) {
    if (s[i].isHighSurrogate() && i + 1 < end && s[i + 1].isLowSurrogate()) {
        *w = 2;
        return QChar::surrogateToUcs4(s[i], s[i + 1]);
    }
    *w = 1;
    return s[i].unicode();
}

// U+200D, the zero width joiner, is a format character rather than a mark, so the category test
// alone would miss it.
inline bool refIsMark(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing ||
           c == 0x200D;
}

// Longest run of name characters (each with the combining marks that follow it).
inline qsizetype readName(const QString& s, qsizetype i, qsizetype end, bool attribute) {
    while (i < end) {
        int w;
        const char32_t c = cpAt(s, i, end, &w);
        // Attribute names take digits and caseless letters; tag names take only cased letters and
        // the underscore. From "a1" an attribute name reads both characters, a tag name just "a".
        const bool ok = c == u'_' || (attribute ? (QChar::isLetter(c) || QChar::isNumber(c))
                                                : (QChar::isLower(c) || QChar::isUpper(c)));
        if (!ok) break;
        i += w;
        while (i < end && refIsMark(cpAt(s, i, end, &w))) i += w;
    }
    // Equal to the start index when no name begins there; callers test for that, because going on
    // from an unchanged index would loop forever.
    return i;
}

inline qsizetype skipWs(const QString& s, qsizetype i, qsizetype end) {
    while (i < end && s[i].isSpace()) ++i;
    return i;
}

inline QString refUnescape(QString t) {
    const QString open = QStringLiteral("<![CDATA[");
    const QString close = QStringLiteral("]]>");
    while (true) {
        const qsizetype a = t.indexOf(open);
        if (a < 0) break;
        const qsizetype b = t.indexOf(close, a + open.size());
        if (b < 0) break;
        // Drops the first opener and the nearest closer after it, then searches again from the
        // start. Two openers, "v" and two closers thus become one opener, "v" and one closer, then
        // "v". Each pass shortens the text, so the loop ends.
        t = t.left(a) + t.mid(a + open.size(), b - a - open.size()) + t.mid(b + close.size());
    }
    t.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    t.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    t.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    t.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" ends as "&lt;", not as
    // "<".
    t.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return t;
}

// Position of the ">" ending an opening tag, scanning [from, end); -1 when none.
inline qsizetype findOpenTagClose(const QString& s, qsizetype from, qsizetype end) {
    QChar quote;
    bool quoted = false;
    for (qsizetype i = from; i < end; ++i) {
        if (quoted) {
            // Only the same kind of quote closes, so an apostrophe inside double quotes is plain
            // text. A quote left open hides every later ">" and the result is -1.
            if (s[i] == quote) quoted = false;
        } else if (s[i] == u'"' || s[i] == u'\'') {
            quoted = true;
            quote = s[i];
        } else if (s[i] == u'>') {
            return i;
        }
    }
    return -1;
}

// First "<" ws "/" ws prefix+name ws ">" at or after from within [from, end): start, end.
inline std::pair<qsizetype, qsizetype> findClose(const QString& s, const QString& prefixedName, qsizetype from,
                                                 qsizetype end) {
    for (qsizetype i = from; i < end; ++i) {
        if (s[i] != u'<') continue;
        qsizetype j = skipWs(s, i + 1, end);
        if (j >= end || s[j] != u'/') continue;
        j = skipWs(s, j + 1, end);
        // A prefix match is enough, because only whitespace may stand before the ">". Looking for
        // "t", "</tx>" fails at the "x".
        if (QStringView(s).sliced(j, end - j).startsWith(prefixedName)) {
            const qsizetype k = skipWs(s, j + prefixedName.size(), end);
            if (k < end && s[k] == u'>') return {i, k + 1};
        }
    }
    return {-1, -1};
}

// Here end is the index of the tag's ">". Slashes count as separators, which also disposes of the
// one in "/>". A repeated name keeps its last value.
inline QMap<QString, QString> parseAttributes(const QString& s, qsizetype i, qsizetype end) {
    QMap<QString, QString> attrs;
    while (true) {
        while (i < end && (s[i].isSpace() || s[i] == u'/')) ++i;
        if (i >= end) break;
        const qsizetype ne = readName(s, i, end, true);
        if (ne == i) {
            int w;
            cpAt(s, i, end, &w);
            i += w;
            continue;
        }
        const QString name = s.mid(i, ne - i);
        qsizetype k = skipWs(s, ne, end);
        if (k >= end || s[k] != u'=') {
            attrs[name] = QStringLiteral("true");
            i = k;
            continue;
        }
        k = skipWs(s, k + 1, end);
        if (k < end && (s[k] == u'"' || s[k] == u'\'')) {
            qsizetype c = s.indexOf(s[k], k + 1);
            // Stray quotes can make this scan pair quotes differently from findOpenTagClose, so
            // the closing quote may lie beyond the tag; the value is then clipped at the tag's
            // end.
            if (c < 0 || c > end) c = end;
            attrs[name] = refUnescape(s.mid(k + 1, c - k - 1));
            i = c + 1;
            continue;
        }
        // A value without quotes is not stored under its name. Scanning resumes at the value
        // itself, so x=5 yields the attribute 5 = "true".
        i = k;
    }
    return attrs;
}

// Children are one level deep: a closed child's body is kept as text, and its attributes are not
// read. A repeated name keeps the last body.
inline QMap<QString, QString> parseChildren(const QString& s, qsizetype begin, qsizetype end) {
    QMap<QString, QString> elements;
    qsizetype i = begin;
    while (true) {
        qsizetype lt = -1;
        for (qsizetype k = i; k < end; ++k) {
            if (s[k] == u'<') {
                lt = k;
                break;
            }
        }
        if (lt < 0) break;
        const qsizetype j = skipWs(s, lt + 1, end);
        if (j < end && s[j] == u'/') {
            i = j + 1;
            continue;
        }
        const qsizetype ne = readName(s, j, end, false);
        if (ne == j) {
            i = lt + 1;
            continue;
        }
        const qsizetype gt = findOpenTagClose(s, ne, end);
        if (gt < 0) {
            i = lt + 1;
            continue;
        }
        const QString name = s.mid(j, ne - j);
        if (s[gt - 1] == u'/') {
            elements[name] = QString();
            i = gt + 1;
            continue;
        }
        const auto c = findClose(s, name, gt + 1, end);
        if (c.first >= 0) {
            elements[name] = refUnescape(s.mid(gt + 1, c.first - gt - 1));
            i = c.second;
        } else {
            // A child without a closer is dropped, but what follows its opening tag is still
            // searched for children.
            i = gt + 1;
        }
    }
    return elements;
}

// Actions come out in text order with ranges that never overlap. Each range runs from the "<" to
// just past the last ">", so "<qn:a k='v'/>" at the start of a text gives 0 to 13.
inline QList<DSLAction> parse(const QString& s) {
    QList<DSLAction> out;
    const qsizetype n = s.size();
    qsizetype pos = 0;
    while (true) {
        const qsizetype lt = s.indexOf(u'<', pos);
        if (lt < 0) break;
        const qsizetype q = skipWs(s, lt + 1, n);
        if (n - q < 3 || s.mid(q, 3) != QStringLiteral("qn:")) {
            pos = lt + 1;
            continue;
        }
        const qsizetype ne = readName(s, q + 3, n, false);
        if (ne == q + 3) {
            pos = lt + 1;
            continue;
        }
        const qsizetype gt = findOpenTagClose(s, ne, n);
        if (gt < 0) {
            // Moves one character on, not past the name, so that a later "<" is still tried as an
            // opener.
            pos = lt + 1;
            continue;
        }
        const QString name = s.mid(q + 3, ne - q - 3);
        const auto attrs = parseAttributes(s, ne, gt);
        if (s[gt - 1] == u'/') {
            out.append(DSLAction{name, attrs, {}, DSLRange{lt, gt + 1}});
            pos = gt + 1;
            continue;
        }
        const auto c = findClose(s, QStringLiteral("qn:") + name, gt + 1, n);
        // An opener without a closer gives no action, but the search goes on right behind it:
        // "<qn:a><qn:z/>" yields z alone.
        if (c.first < 0) {
            pos = gt + 1;
            continue;
        }
        out.append(DSLAction{name, attrs, parseChildren(s, gt + 1, c.first), DSLRange{lt, c.second}});
        pos = c.second;
    }
    return out;
}

}  // namespace qn::test::reference
