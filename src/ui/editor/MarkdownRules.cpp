#include "ui/editor/MarkdownRules.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>

namespace qn::ui::MarkdownRules {

namespace {

using W = MDStyle::Weight;
using C = MDStyle::Color;

enum Rule { fenceBlock, h3, h2, h1, bold, italic, strike, inlineCode, blockquote, checkboxOff, checkboxOn, hrule, gold, border };

// Compiled once per process (thread-safe static initialisation), then only read.
const std::array<QRegularExpression, 14>& patterns() {
    static const std::array<QRegularExpression, 14> list = [] {
        // (*ANY): every Unicode line end ends a line for ^, $ and the dot.
        const auto make = [](const QString& p, QRegularExpression::PatternOptions o = {}) {
            QRegularExpression re(QStringLiteral("(*ANY)") + p, o | QRegularExpression::UseUnicodePropertiesOption);
            re.optimize();
            return re;
        };
        const auto lines = QRegularExpression::MultilineOption;
        const auto dotAll = QRegularExpression::DotMatchesEverythingOption;
        return std::array<QRegularExpression, 14>{
            make(QStringLiteral("```[\\w]*\\n[\\s\\S]*?```")),
            make(QStringLiteral("^### .+"), lines),
            make(QStringLiteral("^## .+"), lines),
            make(QStringLiteral("^# .+"), lines),
            make(QStringLiteral("\\*\\*(?!\\s)(.+?)(?<!\\s)\\*\\*"), dotAll),
            make(QStringLiteral("(?<!\\*)\\*(?!\\*)(?!\\s)(.+?)(?<!\\s)\\*(?!\\*)")),
            make(QStringLiteral("~~(.+?)~~"), dotAll),
            make(QStringLiteral("`[^`\\n]+`")),
            make(QStringLiteral("^> .+"), lines),
            make(QStringLiteral("^- \\[ \\] "), lines),
            make(QStringLiteral("^- \\[x\\] "), lines | QRegularExpression::CaseInsensitiveOption),
            make(QStringLiteral("^---+$"), lines),
            make(QStringLiteral("\u2726")),
            make(QString::fromUtf8("^[\u2726\U0001F50C\U0001F6E0\uFE0F\u26A1\U0001F4CD\U0001F5FA\uFE0F\U0001F3AC\U0001F5BC"
                                   "\uFE0F\u2699\uFE0F\U0001F4DD\U0001F5C2\uFE0F\U0001F4D6\\s]+$"),
                 lines),
        };
    }();
    return list;
}

// Sets style attributes of the characters in [lo, hi) only: a match reaching past the
// range being styled changes nothing outside it.
struct Styler {
    std::vector<MDStyle>& s;
    qsizetype lo;
    qsizetype hi;

    template <typename F>
    void each(qsizetype from, qsizetype n, F f) {
        const qsizetype a = std::max(from, lo), b = std::min(from + n, hi);
        for (qsizetype i = a; i < b; ++i) f(s[i]);
    }
    void font(qsizetype from, qsizetype n, std::int8_t delta, W weight, bool mono = false, bool italicFace = false) {
        each(from, n, [&](MDStyle& m) {
            m.sizeDelta = delta;
            m.weight = weight;
            m.mono = mono;
            m.italic = italicFace;
        });
    }
    void color(qsizetype from, qsizetype n, C c) {
        each(from, n, [&](MDStyle& m) { m.color = c; });
    }
    void background(qsizetype from, qsizetype n) {
        each(from, n, [](MDStyle& m) { m.background = true; });
    }
    void strikeOut(qsizetype from, qsizetype n) {
        each(from, n, [](MDStyle& m) { m.strike = true; });
    }
};

// What one match of a rule does to the characters it covers.
void apply(Rule rule, qsizetype p, qsizetype n, Styler& st) {
    const auto code = [&] {
        st.font(p, n, -1, W::regular, true);
        st.background(p, n);
    };
    switch (rule) {
    case fenceBlock: code(); break;
    case h3:
        st.font(p, n, 2, W::semibold);
        st.color(p, n, C::accent80);
        break;
    case h2:
        st.font(p, n, 4, W::semibold);
        st.color(p, n, C::accent);
        break;
    case h1:
        st.font(p, n, 8, W::bold);
        st.color(p, n, C::accent);
        break;
    case bold:
        if (n <= 4) return;
        st.font(p + 2, n - 4, 0, W::bold);
        st.color(p, 2, C::tertiary);
        st.color(p + n - 2, 2, C::tertiary);
        break;
    case italic: {
        if (n <= 2) return;
        // The font the first inner character has now, with italic as its only trait:
        // a bold face loses its bold, the heavier heading weights stay. (An italic match
        // never leaves its line, so that character is always in the range being styled.)
        const MDStyle inner = st.s[p + 1];
        const W weight = inner.weight == W::bold ? W::regular : inner.weight;
        st.font(p + 1, n - 2, inner.sizeDelta, weight, inner.mono, true);
        st.color(p, 1, C::tertiary);
        st.color(p + n - 1, 1, C::tertiary);
        break;
    }
    case strike:
        if (n <= 4) return;
        st.strikeOut(p + 2, n - 4);
        st.color(p, 2, C::tertiary);
        st.color(p + n - 2, 2, C::tertiary);
        break;
    case inlineCode: code(); break;
    case blockquote: st.color(p, n, C::secondary); break;
    case checkboxOff: st.color(p, 6, C::secondary); break;
    case checkboxOn: st.color(p, 6, C::green); break;
    case hrule: st.color(p, n, C::tertiary); break;
    case gold: st.color(p, n, C::gold); break;
    case border: st.color(p, n, C::accent70); break;
    }
}

// The rules whose matches may run over a line end, with their place in the span lists;
// -1 for the rules that stay inside one line.
int spanningIndex(Rule rule) {
    switch (rule) {
    case fenceBlock: return 0;
    case bold: return 1;
    case strike: return 2;
    case border: return 3;
    default: return -1;
    }
}

constexpr std::array<Rule, 4> kSpanningRules{fenceBlock, bold, strike, border};

constexpr std::array<Rule, 14> kOrder{fenceBlock, h3,         h2,          h1,         bold,  italic, strike,
                                      inlineCode, blockquote, checkboxOff, checkboxOn, hrule, gold,   border};

qsizetype paragraphStart(const QString& text, qsizetype at) {
    if (at <= 0) return 0;
    const qsizetype nl = text.lastIndexOf(QLatin1Char('\n'), at - 1);
    return nl < 0 ? 0 : nl + 1;
}

qsizetype paragraphEnd(const QString& text, qsizetype at) {
    if (at >= text.size()) return text.size();
    const qsizetype nl = text.indexOf(QLatin1Char('\n'), at);
    return nl < 0 ? text.size() : nl;
}

// The characters a border line may hold, as UTF-16 units (surrogate halves taken one by
// one: a few more characters pass than the rule's class, which only widens the search).
bool mayBeBorderUnit(QChar c) {
    static const QString units = QString::fromUtf8(
        "\u2726\U0001F50C\U0001F6E0\uFE0F\u26A1\U0001F4CD\U0001F5FA\U0001F3AC\U0001F5BC\u2699\U0001F4DD\U0001F5C2\U0001F4D6");
    return c.unicode() <= 0x20 || c.isSpace() || units.contains(c);
}

// The first character every match of a lazy spanning rule starts with (none for the
// border rule, whose lines may start with many).
QChar openerOf(Rule rule) {
    switch (rule) {
    case fenceBlock: return QLatin1Char('`');
    case bold: return QLatin1Char('*');
    case strike: return QLatin1Char('~');
    default: return QChar();
    }
}

// Whether a match of `rule` ending at `end` is decided by text before `position` alone.
// The lazy rules read up to their match's end and the character after it; the border
// rule's greedy run reads on over every border character and space after its match.
bool settledBefore(Rule rule, const QString& text, qsizetype end, qsizetype position) {
    if (end + 1 >= position) return false;
    if (rule != border) return true;
    for (qsizetype i = end; i < position; ++i) {
        if (!mayBeBorderUnit(text[i])) return true;
    }
    return false;
}

}  // namespace

std::vector<MDStyle> styles(const QString& text) {
    MarkdownStyler styler;
    styler.restyle(text);
    return styler.styles();
}

}  // namespace qn::ui::MarkdownRules

namespace qn::ui {

using namespace MarkdownRules;

MarkdownStyler::SpanLists MarkdownStyler::spanningMatches(const QString& text) {
    SpanLists lists;
    for (Rule rule : kOrder) {
        const int k = spanningIndex(rule);
        if (k < 0) continue;
        QRegularExpressionMatchIterator it = patterns()[rule].globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            lists[k].push_back(Span{m.capturedStart(), m.capturedLength()});
        }
    }
    return lists;
}

// Styles [from, to), which starts and ends at paragraph bounds: the spanning rules from
// their whole-text matches, the others matched inside the range alone (their matches
// never leave a paragraph, and a paragraph's start looks the same to ^ and to a look
// behind whether the text before it is there or not).
void MarkdownStyler::styleRange(const QString& text, qsizetype from, qsizetype to) {
    if (to <= from) return;
    std::fill(styles_.begin() + from, styles_.begin() + to, MDStyle{});
    Styler st{styles_, from, to};
    const QStringView range = QStringView(text).mid(from, to - from);
    for (Rule rule : kOrder) {
        const int k = spanningIndex(rule);
        if (k >= 0) {
            const std::vector<Span>& spans = spanning_[k];
            // The first match ending after `from`.
            auto it = std::lower_bound(spans.begin(), spans.end(), from,
                                       [](const Span& s, qsizetype at) { return s.start + s.length <= at; });
            for (; it != spans.end() && it->start < to; ++it) apply(rule, it->start, it->length, st);
            continue;
        }
        QRegularExpressionMatchIterator it = patterns()[rule].globalMatch(range);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            apply(rule, from + m.capturedStart(), m.capturedLength(), st);
        }
    }
}

// Sizes the styles for `size` characters with room to grow: typing inserts a few styles at
// a time, and a vector without room would copy all of them on each keystroke.
void MarkdownStyler::resizeStyles(qsizetype size) {
    const auto wanted = static_cast<size_t>(size);
    if (styles_.capacity() < wanted) {
        styles_.clear();
        styles_.reserve(wanted + wanted / 2 + 4096);
    }
    styles_.assign(wanted, MDStyle{});
}

void MarkdownStyler::restyle(const QString& text) {
    resizeStyles(text.size());
    spanning_ = spanningMatches(text);
    styleRange(text, 0, text.size());
    pending_.clear();
}

void MarkdownStyler::restyleLater(const QString& text) {
    resizeStyles(text.size());
    spanning_ = spanningMatches(text);
    pending_.clear();
    if (!text.isEmpty()) pending_.push_back(Range{0, text.size()});
}

std::vector<MarkdownStyler::Range> MarkdownStyler::edit(const QString& text, qsizetype position, qsizetype removed,
                                                        qsizetype added) {
    const qsizetype oldSize = static_cast<qsizetype>(styles_.size());
    if (position < 0 || removed < 0 || added < 0 || position + removed > oldSize || position + added > text.size() ||
        oldSize - removed + added != text.size()) {
        restyle(text);
        return {Range{0, text.size()}};
    }
    movePending(position, removed, added);
    const std::vector<Range> merged = follow(text, position, removed, added);
    for (const Range& r : merged) styleRange(text, r.start, r.end);
    return merged;
}

std::vector<MarkdownStyler::Range> MarkdownStyler::editLater(const QString& text, qsizetype position,
                                                             qsizetype removed, qsizetype added) {
    const qsizetype oldSize = static_cast<qsizetype>(styles_.size());
    if (position < 0 || removed < 0 || added < 0 || position + removed > oldSize || position + added > text.size() ||
        oldSize - removed + added != text.size()) {
        restyleLater(text);
        return pending_;
    }
    movePending(position, removed, added);
    std::vector<Range> merged = follow(text, position, removed, added);
    addPending(merged);
    return merged;
}

bool MarkdownStyler::isPending(qsizetype from, qsizetype to) const {
    const qsizetype reach = std::max(to, from + 1);
    return std::any_of(pending_.begin(), pending_.end(), [&](const Range& r) { return r.start < reach && r.end > from; });
}

void MarkdownStyler::addPending(const std::vector<Range>& ranges) {
    for (const Range& r : ranges) {
        if (r.end > r.start) pending_.push_back(r);
    }
    std::sort(pending_.begin(), pending_.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const Range& r : pending_) {
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    pending_ = std::move(merged);
}

// Pending ranges after the edit move with their text; one over the edit covers what took
// the place of its part.
void MarkdownStyler::movePending(qsizetype position, qsizetype removed, qsizetype added) {
    if (pending_.empty()) return;
    const qsizetype delta = added - removed;
    std::vector<Range> moved;
    moved.reserve(pending_.size());
    for (const Range& r : pending_) {
        if (r.end < position) {
            moved.push_back(r);
        } else if (r.start > position + removed) {
            moved.push_back(Range{r.start + delta, r.end + delta});
        } else {
            const qsizetype start = std::min(r.start, position);
            const qsizetype end = r.end > position + removed ? r.end + delta : position + added;
            moved.push_back(Range{start, std::max(start, end)});
        }
    }
    pending_.clear();
    addPending(moved);
}

std::vector<MarkdownStyler::Range> MarkdownStyler::stylePending(const QString& text, qsizetype from, qsizetype to,
                                                                qsizetype budget) {
    std::vector<Range> done;
    const qsizetype size = text.size();
    if (static_cast<qsizetype>(styles_.size()) != size) {
        restyle(text);
        done.push_back(Range{0, size});
        return done;
    }
    const qsizetype reach = std::max(to, from + 1);
    qsizetype spent = 0;
    while (spent < budget) {
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Range& r) { return r.start < reach && r.end > from; });
        if (it == pending_.end()) break;
        const qsizetype pieceStart = std::max(it->start, from);
        const qsizetype pieceEnd = std::min(it->end, reach);
        // Whole paragraphs with the line end after them (which only spanning matches style).
        const qsizetype a = paragraphStart(text, std::min(pieceStart, size));
        const qsizetype cap = budget - spent > size ? size : a + (budget - spent);
        const qsizetype b0 = std::clamp<qsizetype>(std::min(pieceEnd, cap), a, size);
        qsizetype b = paragraphEnd(text, std::max(a, b0 - 1));
        if (b < size) ++b;
        styleRange(text, a, b);
        spent += b - a;
        // Takes [a, b) out of the pending ranges.
        std::vector<Range> rest;
        for (const Range& r : pending_) {
            if (r.end <= a || r.start >= b) {
                rest.push_back(r);
                continue;
            }
            if (r.start < a) rest.push_back(Range{r.start, a});
            if (r.end > b) rest.push_back(Range{b, r.end});
        }
        pending_ = std::move(rest);
        if (!done.empty() && done.back().end >= a) {
            done.back().end = std::max(done.back().end, b);
        } else {
            done.push_back(Range{a, b});
        }
    }
    std::sort(done.begin(), done.end(), [](const Range& x, const Range& y) { return x.start < y.start; });
    return done;
}

std::vector<MarkdownStyler::Range> MarkdownStyler::follow(const QString& text, qsizetype position, qsizetype removed,
                                                          qsizetype added) {
    const qsizetype size = text.size();
    // The styles of the unchanged text move with it; the new characters are styled below.
    const auto grown = static_cast<size_t>(size);
    if (styles_.capacity() < grown) styles_.reserve(2 * grown + 4096);
    // One move of the styles after the edit (none when as many were added as removed).
    if (added > removed) {
        styles_.insert(styles_.begin() + position + removed, static_cast<size_t>(added - removed), MDStyle{});
    } else if (removed > added) {
        styles_.erase(styles_.begin() + position + added, styles_.begin() + position + removed);
    }
    std::fill(styles_.begin() + position, styles_.begin() + position + added, MDStyle{});

    // What changed: the edited text, and every spanning match that is new, gone or moved
    // other than by the edit. A match decided by the text before the edit stays as it was
    // (settledBefore), so each rule is matched again from the end of the last such match; once a match after the edit
    // is one of the previous matches moved by the edit, the rest are too (the text from
    // there on is the same), and matching stops.
    const qsizetype delta = added - removed;
    std::vector<Range> changed{Range{position, position + added}};
    for (int k = 0; k < kSpanning; ++k) {
        const Rule rule = kSpanningRules[k];
        const std::vector<Span>& old = spanning_[k];
        const auto firstNear = std::partition_point(old.begin(), old.end(), [&](const Span& sp) {
            return settledBefore(rule, text, sp.start + sp.length, position);
        });
        qsizetype resume = firstNear == old.begin() ? 0 : std::prev(firstNear)->start + std::prev(firstNear)->length;
        if (rule == border) {
            // A border match holds border characters alone: one the edit reaches starts in
            // the run of them that reaches the edit (a text without border lines is not
            // searched from its start on every edit).
            qsizetype run = std::min(position, size);
            while (run > resume && mayBeBorderUnit(text[run - 1])) --run;
            if (firstNear != old.end()) run = std::min(run, firstNear->start);
            resume = std::max(resume, run);
        }
        // A match starts with its rule's first character: the search starts at the first
        // one from there on (found by a plain scan, far quicker than the pattern's), and
        // is left out when there is none (a long text without such a character costs no
        // pattern search on each key).
        if (const QChar opener = openerOf(rule); !opener.isNull()) {
            const qsizetype first = QStringView(text).indexOf(opener, std::min(resume, size));
            resume = first < 0 ? size : first;
        }
        std::vector<Span> fresh(old.begin(), firstNear);
        // Previous matches from the first one near the edit, in new positions (those
        // over the edit where they were), and whether each lay wholly after the edit.
        std::vector<std::pair<Span, bool>> before;
        auto next = firstNear;
        const auto after = [&](const Span& sp) { return sp.start > position + removed; };
        const auto moved = [&](const Span& sp) { return after(sp) ? Span{sp.start + delta, sp.length} : sp; };
        QRegularExpressionMatchIterator it;
        if (resume < size) it = patterns()[rule].globalMatch(text, resume);
        std::vector<Span> found;
        bool rejoined = false;
        while (resume < size && it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const Span now{m.capturedStart(), m.capturedLength()};
            if (now.start > position + added) {
                while (next != old.end() && (next->start <= position + removed || next->start + delta < now.start)) {
                    before.emplace_back(moved(*next), after(*next));
                    ++next;
                }
                if (next != old.end() && after(*next) && moved(*next) == now) {
                    rejoined = true;
                    break;
                }
            }
            found.push_back(now);
        }
        if (!rejoined) {
            for (; next != old.end(); ++next) before.emplace_back(moved(*next), after(*next));
        }
        // Matches only one side has changed their text; matches over the edit always.
        size_t i = 0, j = 0;
        while (i < before.size() || j < found.size()) {
            if (i < before.size() && j < found.size() && before[i].second && before[i].first == found[j]) {
                ++i;
                ++j;
            } else if (j >= found.size() || (i < before.size() && before[i].first.start <= found[j].start)) {
                // (a match over the edit is where it was: its end may have moved by delta)
                const Span& sp = before[i].first;
                const qsizetype end = sp.start + sp.length;
                changed.push_back(Range{std::min(sp.start, position),
                                        std::max(end + std::max<qsizetype>(delta, 0), position + added)});
                ++i;
            } else {
                changed.push_back(Range{found[j].start, found[j].start + found[j].length});
                ++j;
            }
        }
        fresh.insert(fresh.end(), found.begin(), found.end());
        for (; next != old.end(); ++next) fresh.push_back(moved(*next));
        spanning_[k] = std::move(fresh);
    }

    // Whole paragraphs around each change, merged where they meet.
    for (Range& r : changed) {
        r.start = paragraphStart(text, std::clamp<qsizetype>(r.start, 0, size));
        r.end = paragraphEnd(text, std::clamp<qsizetype>(r.end, r.start, size));
    }
    std::sort(changed.begin(), changed.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> merged;
    for (const Range& r : changed) {
        if (!merged.empty() && r.start <= merged.back().end + 1) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

}  // namespace qn::ui
