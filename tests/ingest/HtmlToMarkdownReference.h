#pragma once

// A deliberately plain conversion from HTML to Markdown: the fifteen steps exactly as
// written, each pattern handed to ICU's regular-expression engine (the engine whose
// syntax and matching the steps are defined in) and replaced everywhere. Quadratic or
// worse on unclosed tags, so only for small texts; the tests and the fuzz target compare
// the real conversion to it.

#include <QString>
#include <QStringList>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace qn::test::reference {

inline icu::UnicodeString icuText(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
}

inline QString qtText(const icu::UnicodeString& s) { return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length()); }

// Replaces every match of `pattern`; a template's "$1" names a group. A pattern that
// does not compile leaves the text as it is.
inline QString replaceAll(const QString& text, const QString& pattern, const QString& templ, bool caseInsensitive = true) {
    // Compiling a case-insensitive pattern is slow (the engine closes every set over
    // case), so each pattern is compiled once.
    static std::mutex mutex;
    static std::map<std::pair<QString, bool>, std::unique_ptr<icu::RegexPattern>> compiled;
    icu::RegexPattern* p = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    {
        const std::lock_guard lock(mutex);
        auto& slot = compiled[{pattern, caseInsensitive}];
        if (!slot) {
            slot.reset(icu::RegexPattern::compile(icuText(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, status));
            if (U_FAILURE(status)) slot.reset();
        }
        p = slot.get();
    }
    if (!p) return text;
    const icu::UnicodeString input = icuText(text);  // the matcher reads it while it lives
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    const icu::UnicodeString out = m->replaceAll(icuText(templ), status);
    if (U_FAILURE(status)) return text;
    return qtText(out);
}

// The same for a literal text (letter case ignored as the engine ignores it).
inline QString replaceLiteral(const QString& text, const QString& literal, const QString& with) {
    return replaceAll(text, QStringLiteral("\\Q") + literal + QStringLiteral("\\E"), with);
}

inline QString htmlToMarkdown(const QString& html) {
    if (html.isEmpty()) return QString();
    QString s = html;
    for (const char* name : {"script", "style", "nav", "header", "footer", "aside", "form", "noscript", "iframe", "svg",
                             "button", "select", "textarea"}) {
        const QString n = QString::fromLatin1(name);
        s = replaceAll(s, QStringLiteral("<") + n + QStringLiteral("[\\s>][\\s\\S]*?</") + n + QStringLiteral(">"), QString());
    }
    s = replaceAll(s, QStringLiteral("<a\\s[^>]*\\bhref\\s*=\\s*[\"']([^\"']+)[\"'][^>]*>([\\s\\S]*?)</a>"),
                   QStringLiteral("[$2]($1)"));
    s = replaceAll(s, QStringLiteral("<(?:strong|b)>([\\s\\S]*?)</(?:strong|b)>"), QStringLiteral("**$1**"));
    s = replaceAll(s, QStringLiteral("<(?:em|i)>([\\s\\S]*?)</(?:em|i)>"), QStringLiteral("*$1*"));
    s = replaceAll(s, QStringLiteral("<code>([\\s\\S]*?)</code>"), QStringLiteral("`$1`"));
    s = replaceAll(s, QStringLiteral("<del>([\\s\\S]*?)</del>"), QStringLiteral("~~$1~~"));
    s = replaceAll(s, QStringLiteral("<pre[^>]*>[\\s\\S]*?<code[^>]*>([\\s\\S]*?)</code>[\\s\\S]*?</pre>"),
                   QStringLiteral("\n```\n$1\n```\n"));
    for (int level = 1; level <= 6; ++level) {
        const QString h = QStringLiteral("h") + QString::number(level);
        s = replaceAll(s, QStringLiteral("<") + h + QStringLiteral("[^>]*>([\\s\\S]*?)</") + h + QStringLiteral(">"),
                       QStringLiteral("\n") + QString(level, u'#') + QStringLiteral(" $1\n"));
    }
    s = replaceAll(s, QStringLiteral("<blockquote[^>]*>([\\s\\S]*?)</blockquote>"), QStringLiteral("\n> $1\n"));
    s = replaceLiteral(s, QStringLiteral("<li>"), QStringLiteral("\n- "));
    s = replaceLiteral(s, QStringLiteral("</li>"), QString());
    s = replaceAll(s, QStringLiteral("<hr[^>]*/?>"), QStringLiteral("\n---\n"));
    for (const char* end : {"</p>", "</div>", "</section>", "</article>", "</h1>", "</h2>", "</h3>", "</h4>", "</h5>",
                            "</h6>", "<br>", "<br/>", "<br />", "<tr>", "</tr>", "</td>", "</ul>", "</ol>",
                            "</blockquote>"})
        s = replaceLiteral(s, QString::fromLatin1(end), QStringLiteral("\n"));
    s = replaceAll(s, QStringLiteral("<[^>]+>"), QString());
    const QList<QPair<QString, QString>> references{
        {"&amp;", "&"},  {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""},
        {"&#39;", "'"},  {"&apos;", "'"}, {"&nbsp;", " "}, {"&mdash;", QStringLiteral("\u2014")},
        {"&ndash;", QStringLiteral("\u2013")}, {"&hellip;", QStringLiteral("\u2026")},
        {"&laquo;", QStringLiteral("\u00AB")}, {"&raquo;", QStringLiteral("\u00BB")},
    };
    for (const auto& [from, to] : references) s.replace(from, to);
    s = replaceAll(s, QStringLiteral("[ \\t]+"), QStringLiteral(" "), false);
    QStringList lines = s.split(u'\n');
    for (QString& line : lines) {
        while (!line.isEmpty() && (line.front() == u' ' || line.front() == u'\t')) line.remove(0, 1);
        while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t')) line.chop(1);
    }
    s = lines.join(u'\n');
    s = replaceAll(s, QStringLiteral("\\n{3,}"), QStringLiteral("\n\n"), false);
    // Trim Unicode white space (line breaks included) from both ends, by code point.
    auto spaceAt = [&](qsizetype i, bool backwards, int* w) {
        char32_t c;
        if (!backwards) {
            *w = (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
            c = *w == 2 ? QChar::surrogateToUcs4(s[i], s[i + 1]) : s[i].unicode();
        } else {
            *w = (s[i - 1].isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate()) ? 2 : 1;
            c = *w == 2 ? QChar::surrogateToUcs4(s[i - 2], s[i - 1]) : s[i - 1].unicode();
        }
        return static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE));
    };
    qsizetype a = 0, b = s.size();
    int w = 1;
    while (a < b && spaceAt(a, false, &w)) a += w;
    while (b > a && spaceAt(b, true, &w)) b -= w;
    return s.mid(a, b - a);
}

}  // namespace qn::test::reference
