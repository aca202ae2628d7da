#include "agent/tags/InlineDSLParser.h"

#include <QHash>
#include <algorithm>
#include <memory>
#include <vector>

// The scan is written so that no step ever rescans an unbounded stretch of text:
// "where does the opening tag end" and "where is the closing tag of <name>" are
// answered from indexes built once per text, and CDATA unwrapping works on a linked
// list instead of rewriting the string over and over. The results are those of the
// plain step-by-step reading (tests compare the two on random input).

namespace qn {

namespace {

constexpr qsizetype kNone = -1;

// --- character classes (on code points; surrogate pairs decoded) -------------------

char32_t codePointAt(const QChar* d, qsizetype end, qsizetype i, int* width) {
    const QChar c = d[i];
    if (c.isHighSurrogate() && i + 1 < end && d[i + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, d[i + 1]);
    }
    *width = 1;
    return c.unicode();
}

bool isMark(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return c == 0x200D;  // zero-width joiner: part of the preceding character
    }
}

// Action and child names: letters with case, and "_".
bool isTagNameChar(char32_t c) { return c == u'_' || QChar::isLower(c) || QChar::isUpper(c); }

// Attribute names: any letter, any numeric character, and "_".
bool isAttrNameChar(char32_t c) { return c == u'_' || QChar::isLetter(c) || QChar::isNumber(c); }

// End of the run of name characters starting at i (i when there is none). Combining
// marks after a name character belong to it, as they form one visible character.
template <typename Pred>
qsizetype nameEnd(const QChar* d, qsizetype end, qsizetype i, Pred isNameChar) {
    while (i < end) {
        int w = 1;
        if (!isNameChar(codePointAt(d, end, i, &w))) break;
        i += w;
        while (i < end) {
            int mw = 1;
            if (!isMark(codePointAt(d, end, i, &mw))) break;
            i += mw;
        }
    }
    return i;
}

qsizetype skipSpaces(const QChar* d, qsizetype end, qsizetype i) {
    while (i < end && d[i].isSpace()) ++i;
    return i;
}

bool startsWithQn(const QChar* d, qsizetype end, qsizetype i) {
    return end - i >= 3 && d[i] == u'q' && d[i + 1] == u'n' && d[i + 2] == u':';
}

qsizetype indexOf(const QChar* d, qsizetype end, qsizetype from, QChar c) {
    for (qsizetype i = from; i < end; ++i) {
        if (d[i] == c) return i;
    }
    return kNone;
}

// --- unescaping ---------------------------------------------------------------------

// Repeatedly replaces the first "<![CDATA[" that has a "]]>" after it, through the
// first such "]]>", by the text between them, until no such pair is left. Each
// replacement can only create new markers within a few characters of its two cut
// points, so the scan goes on from there instead of from the start.
QString unwrapCdata(const QString& s) {
    static const QString kOpen = QStringLiteral("<![CDATA[");
    const qsizetype first = s.indexOf(kOpen);
    if (first < 0 || s.indexOf(QStringLiteral("]]>"), first + kOpen.size()) < 0) return s;

    const qsizetype n = s.size();
    const QChar* d = s.constData();
    constexpr qsizetype kHead = -1;
    const qsizetype kEnd = n;
    std::vector<qsizetype> next(n), prev(n);
    for (qsizetype i = 0; i < n; ++i) {
        next[i] = i + 1;
        prev[i] = i - 1;
    }
    qsizetype head = 0;      // first live node, or kEnd
    qsizetype tail = n - 1;  // last live node, or kHead
    auto nextOf = [&](qsizetype x) { return x == kHead ? head : next[x]; };
    auto unlink = [&](qsizetype from, qsizetype to) {  // removes the live nodes from..to
        const qsizetype before = prev[from];
        const qsizetype after = next[to];
        if (before == kHead) {
            head = after;
        } else {
            next[before] = after;
        }
        if (after == kEnd) {
            tail = before;
        } else {
            prev[after] = before;
        }
    };
    // Does an opener end at node x?
    auto openerEndsAt = [&](qsizetype x) {
        qsizetype y = x;
        for (qsizetype k = kOpen.size() - 1; k >= 0; --k) {
            if (y == kHead || d[y] != kOpen[k]) return false;
            y = prev[y];
        }
        return true;
    };
    auto closerStartsAt = [&](qsizetype y) {
        if (d[y] != u']') return false;
        const qsizetype y1 = next[y];
        if (y1 == kEnd || d[y1] != u']') return false;
        const qsizetype y2 = next[y1];
        return y2 != kEnd && d[y2] == u'>';
    };

    qsizetype x = head;            // next node at which an opener might end
    qsizetype closerFrom = kHead;  // no closer starts between an opener and this node
    while (true) {
        while (x != kEnd && !openerEndsAt(x)) x = next[x];
        if (x == kEnd) break;
        const qsizetype openerEnd = x;
        qsizetype openerStart = openerEnd;
        for (qsizetype k = 1; k < kOpen.size(); ++k) openerStart = prev[openerStart];

        qsizetype y = next[openerEnd];
        if (closerFrom != kHead && closerFrom > y) y = closerFrom;
        while (y != kEnd && !closerStartsAt(y)) y = next[y];
        if (y == kEnd) break;  // no "]]>" after the first opener: done
        const qsizetype closerEnd = next[next[y]];

        const qsizetype beforeOpener = prev[openerStart];
        const qsizetype afterCloser = next[closerEnd];
        unlink(y, closerEnd);
        unlink(openerStart, openerEnd);

        // Only the last two characters before the cut can start a new "]]>" ...
        const qsizetype lastBefore = afterCloser == kEnd ? tail : prev[afterCloser];
        if (lastBefore == kHead) {
            closerFrom = kHead;
        } else {
            closerFrom = prev[lastBefore] == kHead ? lastBefore : prev[lastBefore];
        }
        // ... and only openers ending at or after the first cut can be new.
        x = nextOf(beforeOpener);
    }

    QString out;
    out.reserve(n);
    for (qsizetype i = head; i != kEnd; i = next[i]) out.append(d[i]);
    return out;
}

// "&lt;" "&gt;" "&quot;" "&apos;" "&amp;" and nothing else. The five never overlap and
// no decoded character can form a new one, so one left-to-right pass does it.
QString decodeEntities(const QString& s) {
    if (!s.contains(u'&')) return s;
    struct Entity {
        QStringView text;
        QChar ch;
    };
    static constexpr Entity kEntities[] = {
        {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&amp;", u'&'},
    };
    QString out;
    out.reserve(s.size());
    const QStringView v(s);
    qsizetype i = 0;
    while (i < v.size()) {
        if (v[i] == u'&') {
            bool matched = false;
            for (const Entity& e : kEntities) {
                if (v.sliced(i).startsWith(e.text)) {
                    out.append(e.ch);
                    i += e.text.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        out.append(v[i]);
        ++i;
    }
    return out;
}

QString unescape(const QString& raw) { return decodeEntities(unwrapCdata(raw)); }

// --- per-text indexes -----------------------------------------------------------------

struct Span {
    qsizetype start;
    qsizetype end;
};

// Sorted positions answered with a cursor: queries come in rising order, so each
// answer costs amortised constant time; an out-of-order query falls back to a search.
struct SortedSpans {
    std::vector<Span> spans;
    size_t cursor = 0;

    const Span* firstAtOrAfter(qsizetype from) {
        if (cursor > 0 && spans[cursor - 1].start >= from) {
            cursor = std::lower_bound(spans.begin(), spans.end(), from,
                                      [](const Span& s, qsizetype v) { return s.start < v; }) -
                     spans.begin();
        }
        while (cursor < spans.size() && spans[cursor].start < from) ++cursor;
        return cursor < spans.size() ? &spans[cursor] : nullptr;
    }
};

class Scanner {
public:
    explicit Scanner(const QString& text) : text_(text), d_(text.constData()), n_(text.size()) {}

    QList<DSLAction> parse();

private:
    // The ">" ending an opening tag whose name ends at `from`, reading quoted runs; kNone
    // when there is none before `limit`.
    qsizetype openTagClose(qsizetype from, qsizetype limit);
    // The first closing tag "</qn:name>" (or "</name>" for a child) starting at or after
    // `from` and before `limit`.
    const Span* closeTag(bool action, const QString& name, qsizetype from, qsizetype limit);

    QMap<QString, QString> parseAttributes(qsizetype begin, qsizetype end) const;
    QMap<QString, QString> parseChildElements(qsizetype begin, qsizetype end);

    void buildTagCloseIndex();
    void buildCloseTagIndex();

    const QString& text_;
    const QChar* d_;
    qsizetype n_;

    // Every ">", '"' and "'" in the text, and for each the ">" an unquoted scan starting
    // there stops at (kNone when it runs out of text).
    bool haveTagCloseIndex_ = false;
    std::vector<qsizetype> stops_;
    std::vector<qsizetype> stopResult_;
    size_t stopCursor_ = 0;

    // Closing tags by name: "</qn:name>" and "</name>", with optional whitespace.
    bool haveCloseTagIndex_ = false;
    QHash<QString, SortedSpans> actionCloses_;
    QHash<QString, SortedSpans> childCloses_;
};

void Scanner::buildTagCloseIndex() {
    haveTagCloseIndex_ = true;
    for (qsizetype i = 0; i < n_; ++i) {
        const QChar c = d_[i];
        if (c == u'>' || c == u'"' || c == u'\'') stops_.push_back(i);
    }
    const qsizetype count = static_cast<qsizetype>(stops_.size());
    stopResult_.assign(count, kNone);
    qsizetype nextDouble = kNone;  // index into stops_ of the next '"' after the current one
    qsizetype nextSingle = kNone;
    for (qsizetype k = count - 1; k >= 0; --k) {
        const QChar c = d_[stops_[k]];
        if (c == u'>') {
            stopResult_[k] = stops_[k];
            continue;
        }
        const qsizetype closing = c == u'"' ? nextDouble : nextSingle;
        // A quote that never closes hides every ">" after it.
        stopResult_[k] = (closing == kNone || closing + 1 >= count) ? kNone : stopResult_[closing + 1];
        if (c == u'"') {
            nextDouble = k;
        } else {
            nextSingle = k;
        }
    }
}

qsizetype Scanner::openTagClose(qsizetype from, qsizetype limit) {
    if (!haveTagCloseIndex_) buildTagCloseIndex();
    if (stopCursor_ > 0 && stops_[stopCursor_ - 1] >= from) {
        stopCursor_ = std::lower_bound(stops_.begin(), stops_.end(), from) - stops_.begin();
    }
    while (stopCursor_ < stops_.size() && stops_[stopCursor_] < from) ++stopCursor_;
    if (stopCursor_ >= stops_.size()) return kNone;
    // A scan bounded by `limit` finds the same ">" when that lies before the limit; any
    // later answer means the bounded scan ran out (possibly inside quotes).
    const qsizetype found = stopResult_[stopCursor_];
    return (found != kNone && found < limit) ? found : kNone;
}

void Scanner::buildCloseTagIndex() {
    haveCloseTagIndex_ = true;
    // None of the characters a closing tag is made of is "<", so the scan from one "<"
    // never passes the next one and the whole index costs one pass.
    for (qsizetype i = indexOf(d_, n_, 0, u'<'); i != kNone; i = indexOf(d_, n_, i + 1, u'<')) {
        qsizetype j = skipSpaces(d_, n_, i + 1);
        if (j >= n_ || d_[j] != u'/') continue;
        j = skipSpaces(d_, n_, j + 1);
        if (startsWithQn(d_, n_, j)) {
            const qsizetype ne = nameEnd(d_, n_, j + 3, isTagNameChar);
            if (ne > j + 3) {
                const qsizetype k = skipSpaces(d_, n_, ne);
                if (k < n_ && d_[k] == u'>') actionCloses_[text_.mid(j + 3, ne - j - 3)].spans.push_back({i, k + 1});
            }
        }
        const qsizetype ne = nameEnd(d_, n_, j, isTagNameChar);
        if (ne > j) {
            const qsizetype k = skipSpaces(d_, n_, ne);
            if (k < n_ && d_[k] == u'>') childCloses_[text_.mid(j, ne - j)].spans.push_back({i, k + 1});
        }
    }
}

const Span* Scanner::closeTag(bool action, const QString& name, qsizetype from, qsizetype limit) {
    if (!haveCloseTagIndex_) buildCloseTagIndex();
    auto& index = action ? actionCloses_ : childCloses_;
    const auto it = index.find(name);
    if (it == index.end()) return nullptr;
    const Span* span = it->firstAtOrAfter(from);
    return (span && span->start < limit) ? span : nullptr;
}

QMap<QString, QString> Scanner::parseAttributes(qsizetype begin, qsizetype end) const {
    QMap<QString, QString> attrs;
    qsizetype i = begin;
    while (true) {
        while (i < end && (d_[i].isSpace() || d_[i] == u'/')) ++i;
        if (i >= end) break;
        const qsizetype ne = nameEnd(d_, end, i, isAttrNameChar);
        if (ne == i) {
            int w = 1;
            codePointAt(d_, end, i, &w);
            i += w;
            continue;
        }
        const QString name = text_.mid(i, ne - i);
        qsizetype k = skipSpaces(d_, end, ne);
        if (k >= end || d_[k] != u'=') {
            attrs.insert(name, QStringLiteral("true"));
            i = k;
            continue;
        }
        k = skipSpaces(d_, end, k + 1);
        if (k < end && (d_[k] == u'"' || d_[k] == u'\'')) {
            qsizetype close = indexOf(d_, end, k + 1, d_[k]);
            if (close == kNone) close = end;
            attrs.insert(name, unescape(text_.mid(k + 1, close - k - 1)));
            i = close + 1;
            continue;
        }
        i = k;  // unquoted value: the attribute is dropped
    }
    return attrs;
}

QMap<QString, QString> Scanner::parseChildElements(qsizetype begin, qsizetype end) {
    QMap<QString, QString> elements;
    qsizetype i = begin;
    while (true) {
        const qsizetype lt = indexOf(d_, end, i, u'<');
        if (lt == kNone) break;
        const qsizetype j = skipSpaces(d_, end, lt + 1);
        if (j < end && d_[j] == u'/') {
            i = j + 1;
            continue;
        }
        const qsizetype ne = nameEnd(d_, end, j, isTagNameChar);
        if (ne == j) {
            i = lt + 1;
            continue;
        }
        const qsizetype gt = openTagClose(ne, end);
        if (gt == kNone) {
            i = lt + 1;
            continue;
        }
        const QString name = text_.mid(j, ne - j);
        if (d_[gt - 1] == u'/') {
            elements.insert(name, QString());
            i = gt + 1;
            continue;
        }
        if (const Span* close = closeTag(false, name, gt + 1, end)) {
            elements.insert(name, unescape(text_.mid(gt + 1, close->start - gt - 1)));
            i = close->end;
        } else {
            i = gt + 1;
        }
    }
    return elements;
}

QList<DSLAction> Scanner::parse() {
    QList<DSLAction> actions;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lt = indexOf(d_, n_, pos, u'<');
        if (lt == kNone) break;
        const qsizetype q = skipSpaces(d_, n_, lt + 1);
        if (!startsWithQn(d_, n_, q)) {
            pos = lt + 1;
            continue;
        }
        const qsizetype nameStart = q + 3;
        const qsizetype ne = nameEnd(d_, n_, nameStart, isTagNameChar);
        if (ne == nameStart) {
            pos = lt + 1;
            continue;
        }
        const qsizetype gt = openTagClose(ne, n_);
        if (gt == kNone) {
            pos = lt + 1;
            continue;
        }
        const QString name = text_.mid(nameStart, ne - nameStart);
        if (d_[gt - 1] == u'/') {
            actions.append(DSLAction{name, parseAttributes(ne, gt), {}, DSLRange{lt, gt + 1}});
            pos = gt + 1;
            continue;
        }
        const Span* close = closeTag(true, name, gt + 1, n_);
        if (!close) {
            pos = gt + 1;
            continue;
        }
        const Span closing = *close;
        actions.append(DSLAction{name, parseAttributes(ne, gt), parseChildElements(gt + 1, closing.start),
                                 DSLRange{lt, closing.end}});
        pos = closing.end;
    }
    return actions;
}

}  // namespace

QList<DSLAction> InlineDSLParser::parse(const QString& text) {
    if (!text.contains(u'<')) return {};
    Scanner scanner(text);
    return scanner.parse();
}

}  // namespace qn
