/*
 * Turns inline Markdown into a flat list of styled spans, and such a list into Qt rich text. The
 * parser walks a range from left to right, collects literal characters and flushes them as a span
 * before the style changes. On an opening marker it first looks ahead for the matching end;
 * without one the marker stays literal text. The inside of emphasis and links is parsed by
 * recursion on the inner range with a copy of the style, so nested styles add up, and all levels
 * append to one output list in text order.
 */
#include "ui/blocks/InlineMarkdown.h"

#include <QHash>
#include <QUrl>
#include <optional>

namespace qn::ui {

namespace {

// The four ASCII punctuation ranges, which are the characters a backslash can escape in parse(). A
// backslash before a letter or a space stays in the text.
bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2f) || (u >= 0x3a && u <= 0x40) || (u >= 0x5b && u <= 0x60) || (u >= 0x7b && u <= 0x7e);
}

// Decides whether an address may become a link. A mailto address has no host, so its path must be
// non-empty; http and https need a host. Relative addresses and other schemes are refused.
bool linkable(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The style that applies to a whole range, handed down by recursion. Code is not part of it
// because the content of a code span is not parsed further; emit() takes it as a separate flag.
struct Style {
    bool strong = false;
    bool emphasis = false;
    QString link;
};

// Good for one run: run() moves the result out. It keeps a reference to the text, which must
// outlive the parser.
class Parser {
public:
    explicit Parser(const QString& text) : t_(text) {}

    QList<InlineSpan> run() {
        parse(0, t_.size(), Style{});
        return std::move(out_);
    }

private:
    // Searches that found nothing from a position find nothing from any later one
    // within the same end; remembered per end, so every failed search is paid once.
    struct Misses {
        qsizetype end = -1;
        QHash<int, qsizetype> fromPos;  // key -> first position searched without success
    };

    // Appends a piece, or extends the last span when all four style values are equal. "**a****b**"
    // is parsed as two strong ranges but gives one span "ab".
    void emit(const QString& piece, const Style& style, bool code = false) {
        if (piece.isEmpty()) return;
        if (!out_.isEmpty()) {
            InlineSpan& last = out_.last();
            if (last.strong == style.strong && last.emphasis == style.emphasis && last.code == code &&
                last.link == style.link) {
                last.text += piece;
                return;
            }
        }
        out_.append(InlineSpan{piece, style.strong, style.emphasis, code, style.link});
    }

    // Counts equal characters from i, stopping at end so that a nested range does not see markers
    // outside itself. i must be a valid index.
    qsizetype runLength(qsizetype i, qsizetype end) const {
        const QChar c = t_.at(i);
        qsizetype j = i;
        while (j < end && t_.at(j) == c) ++j;
        return j - i;
    }

    bool missed(Misses& m, int key, qsizetype from) const {
        const auto it = m.fromPos.constFind(key);
        return it != m.fromPos.constEnd() && from >= *it;
    }
    // Keeps the smallest failed start, because it rules out the most later searches.
    void miss(Misses& m, int key, qsizetype from) const {
        auto it = m.fromPos.find(key);
        if (it == m.fromPos.end() || from < *it) m.fromPos.insert(key, from);
    }

    // The closing run of `d` characters `c` for an opener ending at `from`: the start of
    // a run of at least `d` that is right-flanking; -1 when none.
    qsizetype findCloser(QChar c, qsizetype d, qsizetype from, qsizetype end, Misses& m) const {
        // Packs the character and the run length into one key: '*' with d = 2 gives 0x2a2. d is at
        // most 3, so it fits the low four bits.
        const int key = (int(c.unicode()) << 4) | int(d);
        if (missed(m, key, from)) return -1;
        for (qsizetype j = from; j < end; ++j) {
            const QChar x = t_.at(j);
            // An escaped character cannot close anything, so it is skipped together with its
            // backslash.
            if (x == QLatin1Char('\\')) {
                ++j;
                continue;
            }
            if (x != c) continue;
            const qsizetype n = runLength(j, end);
            const bool afterSpace = j == 0 || t_.at(j - 1).isSpace();
            const bool beforeWord = j + n < end && t_.at(j + n).isLetterOrNumber();
            // j > from rules out empty content. An underscore before a letter or digit does not
            // close: in "_a_b_" the middle one is passed over and the last one is taken, so "a_b"
            // is emphasised as a whole.
            if (n >= d && j > from && !afterSpace && !(c == QLatin1Char('_') && beforeWord)) return j;
            j += n - 1;
        }
        miss(m, key, from);
        return -1;
    }

    // A code span opened by `n` backticks ending at `from`: the start of the closing run
    // of exactly `n`; -1 when none.
    qsizetype findCodeCloser(qsizetype n, qsizetype from, qsizetype end, Misses& m) const {
        // Starts far above the keys of findCloser(), so both kinds of search can share one table.
        const int key = 0x100000 + int(std::min<qsizetype>(n, 0xffff));
        if (missed(m, key, from)) return -1;
        for (qsizetype j = from; j < end; ++j) {
            if (t_.at(j) != QLatin1Char('`')) continue;
            const qsizetype k = runLength(j, end);
            if (k == n) return j;
            // A run of another length is skipped whole, so part of a longer run cannot match. In
            // "``a`b``" the single backtick is passed over and the code is "a`b". Backslashes have
            // no effect here.
            j += k - 1;
        }
        miss(m, key, from);
        return -1;
    }

    // The "]" matching every "[" of [from, end), found in one pass (escapes skipped).
    QHash<qsizetype, qsizetype> bracketPairs(qsizetype from, qsizetype end) const {
        QHash<qsizetype, qsizetype> pairs;
        QList<qsizetype> open;
        for (qsizetype j = from; j < end; ++j) {
            const QChar x = t_.at(j);
            if (x == QLatin1Char('\\')) {
                ++j;
            } else if (x == QLatin1Char('[')) {
                open.append(j);
            } else if (x == QLatin1Char(']') && !open.isEmpty()) {
                // The latest open bracket is paired first. In "[a[b]" only the inner one gets a
                // partner; the outer one has no entry and stays literal.
                pairs.insert(open.takeLast(), j);
            }
        }
        return pairs;
    }

    // "(address)" or "(address "title")" at `at`: the address and the position after ")".
    bool linkTail(qsizetype at, qsizetype end, QString& address, qsizetype& after) const {
        if (at >= end || t_.at(at) != QLatin1Char('(')) return false;
        qsizetype j = at + 1;
        while (j < end && t_.at(j) == QLatin1Char(' ')) ++j;
        qsizetype start = j;
        if (j < end && t_.at(j) == QLatin1Char('<')) {
            const qsizetype close = t_.indexOf(QLatin1Char('>'), j + 1);
            // indexOf() searches the whole text, so a hit at or beyond end belongs to an outer
            // range and does not count.
            if (close < 0 || close >= end) return false;
            address = t_.mid(j + 1, close - j - 1);
            if (address.contains(QLatin1Char('\n'))) return false;
            j = close + 1;
        } else {
            // Balanced parentheses belong to the address: "(a(b)c)" gives "a(b)c". The first
            // unbalanced one, or whitespace, ends it.
            int depth = 0;
            while (j < end) {
                const QChar x = t_.at(j);
                if (x.isSpace()) break;
                if (x == QLatin1Char('(')) ++depth;
                if (x == QLatin1Char(')')) {
                    if (depth == 0) break;
                    --depth;
                }
                ++j;
            }
            address = t_.mid(start, j - start);
        }
        while (j < end && t_.at(j) == QLatin1Char(' ')) ++j;
        // A title must be closed by the same quote character; its text is skipped and not kept.
        if (j < end && (t_.at(j) == QLatin1Char('"') || t_.at(j) == QLatin1Char('\''))) {
            const QChar quote = t_.at(j);
            const qsizetype close = t_.indexOf(quote, j + 1);
            if (close < 0 || close >= end) return false;
            j = close + 1;
            while (j < end && t_.at(j) == QLatin1Char(' ')) ++j;
        }
        if (j >= end || t_.at(j) != QLatin1Char(')')) return false;
        after = j + 1;
        return true;
    }

    // Parses [from, end) and appends its spans to out_. The remembered misses, bracket pairs and
    // next ">" belong to this call, because their results depend on where the range ends or how
    // far it has been read.
    void parse(qsizetype from, qsizetype end, const Style& style) {
        Misses misses;
        misses.end = end;
        QString plain;
        auto flush = [&] {
            emit(plain, style);
            plain.clear();
        };
        // Built at the first "[" of the range and reused for the later ones, so text without
        // brackets does not pay for it.
        std::optional<QHash<qsizetype, qsizetype>> brackets;
        qsizetype nextGt = -2;  // the next ">" at or after i + 1 (-1: none left)
        qsizetype i = from;
        while (i < end) {
            const QChar c = t_.at(i);
            if (c == QLatin1Char('\\') && i + 1 < end && isAsciiPunctuation(t_.at(i + 1))) {
                plain += t_.at(i + 1);
                i += 2;
                continue;
            }
            if (c == QLatin1Char('`')) {
                const qsizetype n = runLength(i, end);
                const qsizetype close = findCodeCloser(n, i + n, end, misses);
                // The whole run becomes literal; no shorter part of it is tried as an opener.
                if (close < 0) {
                    plain += t_.mid(i, n);
                    i += n;
                    continue;
                }
                QString code = t_.mid(i + n, close - i - n);
                // One space is removed from each side, so code can begin or end with a backtick:
                // "`` `a` ``" gives "`a`". Code made only of whitespace is kept as it is.
                if (code.size() >= 2 && code.startsWith(QLatin1Char(' ')) && code.endsWith(QLatin1Char(' ')) &&
                    !code.trimmed().isEmpty()) {
                    code = code.mid(1, code.size() - 2);
                }
                // The pending text comes before the code, so it has to be emitted first.
                flush();
                emit(code, style, true);
                i = close + n;
                continue;
            }
            if (c == QLatin1Char('*') || c == QLatin1Char('_')) {
                const qsizetype n = runLength(i, end);
                // A run followed by whitespace or the end of the range cannot open. An underscore
                // after a letter or digit cannot either, which keeps snake_case literal.
                const bool beforeSpace = i + n >= end || t_.at(i + n).isSpace();
                const bool afterWord = i > 0 && t_.at(i - 1).isLetterOrNumber();
                bool opened = false;
                if (!beforeSpace && !(c == QLatin1Char('_') && afterWord)) {
                    // Tries the longest marker first: 3 is strong and emphasis, 2 strong, 1
                    // emphasis. In "**a*" no closer of 2 exists, so d = 1 is used and gives a
                    // literal "*" followed by an emphasised "a".
                    for (qsizetype d = std::min<qsizetype>(n, 3); d >= 1 && !opened; --d) {
                        const qsizetype close = findCloser(c, d, i + n, end, misses);
                        if (close < 0) continue;
                        // Extra opening characters stay literal.
                        plain += t_.mid(i, n - d);
                        flush();
                        Style inner = style;
                        if (d >= 2) inner.strong = true;
                        if (d != 2) inner.emphasis = true;
                        parse(i + n, close, inner);
                        // Only d characters of the closing run are used; the loop reads the rest
                        // again. "*a**" gives an emphasised "a" and a literal "*".
                        i = close + d;
                        opened = true;
                    }
                }
                if (!opened) {
                    plain += t_.mid(i, n);
                    i += n;
                }
                continue;
            }
            if (c == QLatin1Char('[')) {
                if (!brackets) brackets = bracketPairs(i, end);
                const qsizetype close = brackets->value(i, -1);
                QString address;
                qsizetype after = 0;
                if (close > i && linkTail(close + 1, end, address, after)) {
                    flush();
                    Style inner = style;
                    // With an address that is not linkable the text is still parsed and shown, in
                    // the style of the surrounding range; the address is dropped.
                    if (linkable(address)) inner.link = address;
                    parse(i + 1, close, inner);
                    i = after;
                    continue;
                }
                plain += c;
                ++i;
                continue;
            }
            if (c == QLatin1Char('<')) {
                // Searches again only when the remembered position has fallen behind, and not at
                // all once none is left.
                if (nextGt != -1 && nextGt < i + 1) nextGt = t_.indexOf(QLatin1Char('>'), i + 1);
                const qsizetype close = nextGt;
                if (close > i + 1 && close < end) {
                    bool plainAddress = true;
                    for (qsizetype j = i + 1; j < close && plainAddress; ++j) {
                        plainAddress = !t_.at(j).isSpace() && t_.at(j) != QLatin1Char('<');
                    }
                    const QString address = plainAddress ? t_.mid(i + 1, close - i - 1) : QString();
                    if (plainAddress && linkable(address)) {
                        flush();
                        Style inner = style;
                        inner.link = address;
                        // Emitted directly rather than parsed, so underscores and asterisks in the
                        // address stay literal.
                        emit(address, inner);
                        i = close + 1;
                        continue;
                    }
                }
            }
            plain += c;
            ++i;
        }
        flush();
    }

    const QString& t_;
    QList<InlineSpan> out_;
};

}  // namespace

QList<InlineSpan> parseInlineMarkdown(const QString& text) { return Parser(text).run(); }

QString spansToHtml(const QList<InlineSpan>& spans) {
    // Rich text would otherwise collapse runs of spaces and line breaks.
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    for (const InlineSpan& s : spans) {
        // Escaped before the tags are added, so markup characters in the text show as text. The
        // tags then go on from the inside out: code, italic, bold and the link outermost.
        QString piece = s.text.toHtmlEscaped();
        if (s.code) piece = QStringLiteral("<code>") + piece + QStringLiteral("</code>");
        if (s.emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (s.strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (!s.link.isEmpty()) {
            piece = QStringLiteral("<a href=\"") + s.link.toHtmlEscaped() + QStringLiteral("\">") + piece +
                    QStringLiteral("</a>");
        }
        html += piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

QString inlineMarkdownHtml(const QString& text) { return spansToHtml(parseInlineMarkdown(text)); }

}  // namespace qn::ui
