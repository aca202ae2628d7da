#include "ingest/HtmlToMarkdown.h"

#include <QStringList>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

// How the steps match, so that the output is the same as the regular-expression engine
// the conversion is defined with (ICU):
//   - `\s` is the Unicode White_Space property;
//   - a tag name of two or more letters matches with full case folding (the long s and
//     the "st" ligature spell "style"), and never ends inside one character's folding;
//     a one-letter alternative ("b", "i") matches with simple case folding;
//   - `\b` looks back over combining marks and format characters to the character
//     before them, and counts Alphabetic, marks, decimal digits, connector punctuation
//     and the two joiners as word characters.
// Lazy "up to the first closing tag" steps look the closing tag up in a sorted list of
// its places instead of scanning on from every opening, so unclosed tags cost nothing.

namespace qn {

namespace {

using Pos = qsizetype;
constexpr Pos npos = -1;

struct Text {
    const char16_t* d;
    Pos n;
    explicit Text(const QString& s) : d(reinterpret_cast<const char16_t*>(s.utf16())), n(s.size()) {}

    // The code point at i and its width in code units (a lone surrogate stands alone).
    char32_t at(Pos i, int* width) const {
        const char16_t c = d[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            *width = 2;
            return QChar::surrogateToUcs4(c, d[i + 1]);
        }
        *width = 1;
        return c;
    }
    // The code point that ends just before i, and its width.
    char32_t before(Pos i, int* width) const {
        const char16_t c = d[i - 1];
        if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(d[i - 2])) {
            *width = 2;
            return QChar::surrogateToUcs4(d[i - 2], c);
        }
        *width = 1;
        return c;
    }
    Pos indexOf(char16_t c, Pos from) const {
        const char16_t* p = std::char_traits<char16_t>::find(d + from, static_cast<size_t>(n - from), c);
        return p ? p - d : npos;
    }
};

bool isSpace(char32_t c) {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isWordChar(char32_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    const auto ch = static_cast<UChar32>(c);
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(ch);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
           type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
}

bool isExtendOrFormat(char32_t c) {
    if (c < 0x80) return false;
    const auto ch = static_cast<UChar32>(c);
    return u_hasBinaryProperty(ch, UCHAR_GRAPHEME_EXTEND) || u_charType(ch) == U_FORMAT_CHAR;
}

// A word boundary before position i whose character is a word character: true when the
// character before it (looking back over combining marks and format characters) is not one.
bool boundaryBeforeWordChar(const Text& t, Pos i) {
    while (i > 0) {
        int w;
        const char32_t prev = t.before(i, &w);
        if (!isExtendOrFormat(prev)) return !isWordChar(prev);
        i -= w;
    }
    return true;
}

// The general case of matchFolded, from the first character that is not ASCII.
[[gnu::noinline]] Pos matchFoldedFrom(const Text& t, Pos i, std::u16string_view lit) {
    size_t k = 0;
    while (k < lit.size()) {
        if (i >= t.n) return npos;
        const char16_t c = t.d[i];
        if (c < 0x80) {
            const char16_t lower = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
            if (lower != lit[k]) return npos;
            ++k;
            ++i;
            continue;
        }
        int w;
        t.at(i, &w);
        UChar folded[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t len = u_strFoldCase(folded, 8, reinterpret_cast<const UChar*>(t.d + i), w,
                                          U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) return npos;
        for (int32_t j = 0; j < len; ++j) {
            if (k >= lit.size()) return npos;  // the match would end inside this character's folding
            if (folded[j] != lit[k]) return npos;
            ++k;
        }
        i += w;
    }
    return i;
}

// Matches the lower-case ASCII literal at i with full case folding of the text. Returns
// the end of the match, or npos. Plain ASCII is compared here; anything else goes to
// the general case.
inline Pos matchFolded(const Text& t, Pos i, std::u16string_view lit) {
    for (size_t k = 0; k < lit.size(); ++k, ++i) {
        if (i >= t.n) return npos;
        char16_t c = t.d[i];
        if (c >= 0x80) return matchFoldedFrom(t, i, lit.substr(k));
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        if (c != lit[k]) return npos;
    }
    return i;
}

// One letter with simple case folding; returns the end or npos.
Pos matchLetter(const Text& t, Pos i, char16_t lower) {
    if (i >= t.n) return npos;
    int w;
    const char32_t c = t.at(i, &w);
    return u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT) == lower ? i + w : npos;
}

Pos matchChar(const Text& t, Pos i, char16_t c) { return i < t.n && t.d[i] == c ? i + 1 : npos; }

// The places of something in the text, in order, with the end of each.
struct Places {
    std::vector<Pos> starts;
    std::vector<Pos> ends;
    // The first place starting at or after `from`, as an index into the lists, or npos.
    Pos firstFrom(Pos from) const {
        const auto it = std::lower_bound(starts.begin(), starts.end(), from);
        return it == starts.end() ? npos : it - starts.begin();
    }
};

// Every place where `match` (tried at each "<") succeeds.
template <typename MatchAt>
Places placesOf(const Text& t, MatchAt&& match) {
    Places p;
    for (Pos i = t.indexOf(u'<', 0); i != npos; i = i + 1 < t.n ? t.indexOf(u'<', i + 1) : npos) {
        const Pos end = match(i);
        if (end != npos) {
            p.starts.push_back(i);
            p.ends.push_back(end);
        }
    }
    return p;
}

Places literalPlaces(const Text& t, std::u16string_view lit) {
    return placesOf(t, [&](Pos i) { return matchFolded(t, i, lit); });
}

// The positions of one character.
struct CharPlaces {
    std::vector<Pos> at;
    CharPlaces(const Text& t, char16_t c) {
        for (Pos i = t.indexOf(c, 0); i != npos; i = i + 1 < t.n ? t.indexOf(c, i + 1) : npos) at.push_back(i);
    }
    Pos firstFrom(Pos from) const {
        const auto it = std::lower_bound(at.begin(), at.end(), from);
        return it == at.end() ? npos : *it;
    }
};

struct Match {
    Pos end;
    QString replacement;
};

// Replaces every match, left to right, as a regular-expression "replace all" does:
// `tryAt` is asked at each "<" not inside an earlier match.
template <typename TryAt>
QString replaceAll(const QString& s, TryAt&& tryAt) {
    const Text t(s);
    QString out;
    Pos copied = 0;
    bool changed = false;
    Pos p = t.indexOf(u'<', 0);
    while (p != npos) {
        std::optional<Match> m = tryAt(p);
        Pos next = p + 1;
        if (m) {
            if (!changed) {
                out.reserve(s.size());
                changed = true;
            }
            out.append(QStringView(s).mid(copied, p - copied));
            out.append(m->replacement);
            copied = m->end;
            next = m->end;
        }
        p = next < t.n ? t.indexOf(u'<', next) : npos;
    }
    if (!changed) return s;
    out.append(QStringView(s).mid(copied));
    return out;
}

QString slice(const QString& s, Pos from, Pos to) { return s.mid(from, to - from); }

// "<name" + [\s>] + anything up to the first "</name>", removed.
// The first place at or after `from` where the literal matches, or npos.
Pos findLiteral(const Text& t, Pos from, std::u16string_view lit) {
    for (Pos i = from < t.n ? t.indexOf(u'<', from) : npos; i != npos; i = i + 1 < t.n ? t.indexOf(u'<', i + 1) : npos)
        if (matchFolded(t, i, lit) != npos) return i;
    return npos;
}

QString removeElement(const QString& s, const std::u16string& name) {
    const Text t(s);
    const std::u16string open = u"<" + name;
    if (findLiteral(t, 0, open) == npos) return s;
    const Places closes = literalPlaces(t, u"</" + name + u">");
    if (closes.starts.empty()) return s;
    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        const Pos e = matchFolded(t, p, open);
        if (e == npos || e >= t.n) return std::nullopt;
        int w;
        const char32_t c = t.at(e, &w);
        if (!(c == u'>' || isSpace(c))) return std::nullopt;
        const Pos k = closes.firstFrom(e + w);
        if (k == npos) return std::nullopt;
        return Match{closes.ends[static_cast<size_t>(k)], QString()};
    });
}

// <a\s[^>]*\bhref\s*=\s*["']([^"']+)["'][^>]*>([\s\S]*?)</a>  ->  [$2]($1)
QString rewriteLinks(const QString& s) {
    const Text t(s);
    if (findLiteral(t, 0, u"<a") == npos) return s;
    const Places closes = literalPlaces(t, u"</a>");
    if (closes.starts.empty()) return s;
    const CharPlaces gts(t, u'>');
    std::vector<Pos> quotes;
    for (Pos i = 0; i < t.n; ++i)
        if (t.d[i] == u'"' || t.d[i] == u'\'') quotes.push_back(i);
    auto nextQuote = [&](Pos from) {
        const auto it = std::lower_bound(quotes.begin(), quotes.end(), from);
        return it == quotes.end() ? npos : *it;
    };

    // Every "href" from which the rest of the pattern matches, with its match.
    struct Candidate {
        Pos h, end, valueFrom, valueTo, textFrom, textTo;
    };
    std::vector<Candidate> ok;
    for (Pos i = 0; i + 4 <= t.n; ++i) {
        const char16_t c = t.d[i];
        if (c != u'h' && c != u'H') continue;
        Pos e = matchFolded(t, i, u"href");
        if (e == npos || !boundaryBeforeWordChar(t, i)) continue;
        int w;
        while (e < t.n && isSpace(t.at(e, &w))) e += w;
        if (matchChar(t, e, u'=') == npos) continue;
        ++e;
        while (e < t.n && isSpace(t.at(e, &w))) e += w;
        if (e >= t.n || (t.d[e] != u'"' && t.d[e] != u'\'')) continue;
        const Pos valueFrom = e + 1;
        const Pos valueTo = nextQuote(valueFrom);
        if (valueTo == npos || valueTo == valueFrom) continue;
        const Pos gt = gts.firstFrom(valueTo + 1);
        if (gt == npos) continue;
        const Pos k = closes.firstFrom(gt + 1);
        if (k == npos) continue;
        ok.push_back({i, closes.ends[static_cast<size_t>(k)], valueFrom, valueTo, gt + 1,
                      closes.starts[static_cast<size_t>(k)]});
    }
    if (ok.empty()) return s;

    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        const Pos e = matchFolded(t, p, u"<a");
        if (e == npos || e >= t.n) return std::nullopt;
        int w;
        if (!isSpace(t.at(e, &w))) return std::nullopt;
        const Pos from = e + w;
        Pos limit = gts.firstFrom(from);
        if (limit == npos) limit = t.n;
        // The last candidate in [from, limit): the greedy run before "href" backs off
        // from the tag's end until the rest matches.
        auto it = std::lower_bound(ok.begin(), ok.end(), limit, [](const Candidate& c, Pos v) { return c.h < v; });
        if (it == ok.begin()) return std::nullopt;
        --it;
        if (it->h < from) return std::nullopt;
        return Match{it->end, QLatin1Char('[') + slice(s, it->textFrom, it->textTo) + QLatin1String("](") +
                                  slice(s, it->valueFrom, it->valueTo) + QLatin1Char(')')};
    });
}

// <(?:A|B)>([\s\S]*?)</(?:A|B)>, A a word, B one letter (or none).
QString rewriteInline(const QString& s, const std::u16string& word, char16_t letter, const QString& mark) {
    const Text t(s);
    auto tag = [&](Pos i, bool closing) -> Pos {
        Pos e = matchChar(t, i, u'<');
        if (e == npos) return npos;
        if (closing && (e = matchChar(t, e, u'/')) == npos) return npos;
        Pos name = matchFolded(t, e, word);
        if (name == npos && letter) name = matchLetter(t, e, letter);
        if (name == npos) return npos;
        return matchChar(t, name, u'>');
    };
    const Places closes = placesOf(t, [&](Pos i) { return tag(i, true); });
    if (closes.starts.empty()) return s;
    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        const Pos e = tag(p, false);
        if (e == npos) return std::nullopt;
        const Pos k = closes.firstFrom(e);
        if (k == npos) return std::nullopt;
        const auto ki = static_cast<size_t>(k);
        return Match{closes.ends[ki], mark + slice(s, e, closes.starts[ki]) + mark};
    });
}

// <pre[^>]*>[\s\S]*?<code[^>]*>([\s\S]*?)</code>[\s\S]*?</pre>
QString fencePre(const QString& s) {
    const Text t(s);
    if (findLiteral(t, 0, u"<pre") == npos) return s;
    const Places codes = literalPlaces(t, u"<code");
    const Places codeEnds = literalPlaces(t, u"</code>");
    const Places preEnds = literalPlaces(t, u"</pre>");
    if (codes.starts.empty() || codeEnds.starts.empty() || preEnds.starts.empty()) return s;
    const CharPlaces gts(t, u'>');
    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        const Pos e = matchFolded(t, p, u"<pre");
        if (e == npos) return std::nullopt;
        const Pos g = gts.firstFrom(e);
        if (g == npos) return std::nullopt;
        const Pos c = codes.firstFrom(g + 1);
        if (c == npos) return std::nullopt;
        const Pos tagEnd = gts.firstFrom(codes.ends[static_cast<size_t>(c)]);
        if (tagEnd == npos) return std::nullopt;
        const Pos k = codeEnds.firstFrom(tagEnd + 1);
        if (k == npos) return std::nullopt;
        const Pos q = preEnds.firstFrom(codeEnds.ends[static_cast<size_t>(k)]);
        if (q == npos) return std::nullopt;
        return Match{preEnds.ends[static_cast<size_t>(q)],
                     QLatin1String("\n```\n") + slice(s, tagEnd + 1, codeEnds.starts[static_cast<size_t>(k)]) +
                         QLatin1String("\n```\n")};
    });
}

// <open[^>]*>([\s\S]*?)</close>  ->  before + $1 + after.
QString rewriteBlock(const QString& s, const std::u16string& open, const std::u16string& close, const QString& before,
                     const QString& after) {
    const Text t(s);
    if (findLiteral(t, 0, open) == npos) return s;
    const Places closes = literalPlaces(t, close);
    if (closes.starts.empty()) return s;
    const CharPlaces gts(t, u'>');
    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        const Pos e = matchFolded(t, p, open);
        if (e == npos) return std::nullopt;
        const Pos g = gts.firstFrom(e);
        if (g == npos) return std::nullopt;
        const Pos k = closes.firstFrom(g + 1);
        if (k == npos) return std::nullopt;
        const auto ki = static_cast<size_t>(k);
        return Match{closes.ends[ki], before + slice(s, g + 1, closes.starts[ki]) + after};
    });
}

// A literal tag text, letter case ignored, replaced everywhere.
QString replaceLiteral(const QString& s, const std::u16string& lit, const QString& with) {
    const Text t(s);
    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        const Pos e = matchFolded(t, p, lit);
        if (e == npos) return std::nullopt;
        return Match{e, with};
    });
}

// In one pass: <hr[^>]*/?> becomes a rule, then each block end a line
// break. Doing them together gives the same text as one after the other: every pattern
// starts with the only "<" it holds and the replacements hold no "<", so a match of one
// never starts inside, or spans, a match of another, and the rule wins where both
// start at the same place because no block end begins with "<hr".
QString rewriteRulesAndBlockEnds(const QString& s) {
    static const std::u16string_view ends[] = {
        u"</p>", u"</div>", u"</section>", u"</article>", u"</h1>", u"</h2>", u"</h3>", u"</h4>", u"</h5>", u"</h6>",
        u"<br>", u"<br/>", u"<br />", u"<tr>", u"</tr>", u"</td>", u"</ul>", u"</ol>", u"</blockquote>"};
    const Text t(s);
    const CharPlaces gts(t, u'>');
    const QString rule = QStringLiteral("\n---\n");
    const QString lineBreak = QStringLiteral("\n");
    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        if (const Pos e = matchFolded(t, p, u"<hr"); e != npos) {
            const Pos g = gts.firstFrom(e);
            if (g != npos) return Match{g + 1, rule};
        }
        for (const std::u16string_view end : ends)
            if (const Pos e = matchFolded(t, p, end); e != npos) return Match{e, lineBreak};
        return std::nullopt;
    });
}

// <[^>]+>
QString dropTags(const QString& s) {
    const Text t(s);
    const CharPlaces gts(t, u'>');
    return replaceAll(s, [&](Pos p) -> std::optional<Match> {
        if (p + 1 >= t.n || t.d[p + 1] == u'>') return std::nullopt;
        const Pos g = gts.firstFrom(p + 2);
        if (g == npos) return std::nullopt;
        return Match{g + 1, QString()};
    });
}

// runs of spaces and tabs become one space.
QString collapseSpaces(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool inRun = false;
    for (const QChar c : s) {
        if (c == u' ' || c == u'\t') {
            if (!inRun) out.append(u' ');
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

// every line trimmed of spaces and tabs.
QString trimLines(const QString& s) {
    QString out;
    out.reserve(s.size());
    Pos start = 0;
    while (true) {
        Pos end = s.indexOf(u'\n', start);
        const bool last = end < 0;
        if (last) end = s.size();
        Pos a = start, b = end;
        while (a < b && isSpaceOrTab(s[a])) ++a;
        while (b > a && isSpaceOrTab(s[b - 1])) --b;
        out.append(QStringView(s).mid(a, b - a));
        if (last) break;
        out.append(u'\n');
        start = end + 1;
    }
    return out;
}

// three or more line feeds become two.
QString collapseBlankLines(const QString& s) {
    QString out;
    out.reserve(s.size());
    Pos i = 0;
    while (i < s.size()) {
        if (s[i] != u'\n') {
            out.append(s[i++]);
            continue;
        }
        Pos j = i;
        while (j < s.size() && s[j] == u'\n') ++j;
        out.append(j - i >= 3 ? QStringLiteral("\n\n") : s.mid(i, j - i));
        i = j;
    }
    return out;
}

// white space and line breaks of every kind off both ends.
QString trimWhiteSpace(const QString& s) {
    const Text t(s);
    Pos a = 0, b = t.n;
    int w;
    while (a < b && isSpace(t.at(a, &w))) a += w;
    while (b > a && isSpace(t.before(b, &w))) b -= w;
    return s.mid(a, b - a);
}

}  // namespace

QString htmlToMarkdown(const QString& html) {
    if (html.isEmpty()) return QString();
    QString s = html;

    for (const char16_t* name : {u"script", u"style", u"nav", u"header", u"footer", u"aside", u"form", u"noscript",
                                 u"iframe", u"svg", u"button", u"select", u"textarea"})
        s = removeElement(s, name);

    s = rewriteLinks(s);

    s = rewriteInline(s, u"strong", u'b', QStringLiteral("**"));
    s = rewriteInline(s, u"em", u'i', QStringLiteral("*"));
    s = rewriteInline(s, u"code", 0, QStringLiteral("`"));
    s = rewriteInline(s, u"del", 0, QStringLiteral("~~"));

    s = fencePre(s);

    for (int level = 1; level <= 6; ++level) {
        const std::u16string digit(1, char16_t(u'0' + level));
        s = rewriteBlock(s, u"<h" + digit, u"</h" + digit + u">",
                         QLatin1Char('\n') + QString(level, u'#') + QLatin1Char(' '), QStringLiteral("\n"));
    }
    s = rewriteBlock(s, u"<blockquote", u"</blockquote>", QStringLiteral("\n> "), QStringLiteral("\n"));

    s = replaceLiteral(s, u"<li>", QStringLiteral("\n- "));
    s = replaceLiteral(s, u"</li>", QString());

    s = rewriteRulesAndBlockEnds(s);

    s = dropTags(s);

    static const std::pair<const char*, const char16_t*> references[] = {
        {"&amp;", u"&"},     {"&lt;", u"<"},       {"&gt;", u">"},       {"&quot;", u"\""},
        {"&#39;", u"'"},     {"&apos;", u"'"},     {"&nbsp;", u" "},     {"&mdash;", u"\u2014"},
        {"&ndash;", u"\u2013"}, {"&hellip;", u"\u2026"}, {"&laquo;", u"\u00AB"}, {"&raquo;", u"\u00BB"},
    };
    if (s.contains(u'&'))
        for (const auto& [from, to] : references) s.replace(QLatin1String(from), QString::fromUtf16(to));

    s = collapseSpaces(s);
    s = trimLines(s);
    s = collapseBlankLines(s);
    return trimWhiteSpace(s);
}

}  // namespace qn
