#include "ui/editor/MarkdownRules.h"

#include <QRegularExpression>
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

struct Styler {
    std::vector<MDStyle>& s;

    void font(qsizetype from, qsizetype n, std::int8_t delta, W weight, bool mono = false, bool italicFace = false) {
        for (qsizetype i = from; i < from + n; ++i) {
            s[i].sizeDelta = delta;
            s[i].weight = weight;
            s[i].mono = mono;
            s[i].italic = italicFace;
        }
    }
    void color(qsizetype from, qsizetype n, C c) {
        for (qsizetype i = from; i < from + n; ++i) s[i].color = c;
    }
    void background(qsizetype from, qsizetype n) {
        for (qsizetype i = from; i < from + n; ++i) s[i].background = true;
    }
    void strikeOut(qsizetype from, qsizetype n) {
        for (qsizetype i = from; i < from + n; ++i) s[i].strike = true;
    }
};

template <typename F>
void each(Rule rule, const QString& text, F f) {
    QRegularExpressionMatchIterator it = patterns()[rule].globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        f(m.capturedStart(), m.capturedLength());
    }
}

}  // namespace

std::vector<MDStyle> styles(const QString& text) {
    std::vector<MDStyle> out(static_cast<size_t>(text.size()));
    if (text.isEmpty()) return out;
    Styler st{out};
    const auto code = [&](qsizetype p, qsizetype n) {
        st.font(p, n, -1, W::regular, true);
        st.background(p, n);
    };
    each(fenceBlock, text, code);
    each(h3, text, [&](qsizetype p, qsizetype n) {
        st.font(p, n, 2, W::semibold);
        st.color(p, n, C::accent80);
    });
    each(h2, text, [&](qsizetype p, qsizetype n) {
        st.font(p, n, 4, W::semibold);
        st.color(p, n, C::accent);
    });
    each(h1, text, [&](qsizetype p, qsizetype n) {
        st.font(p, n, 8, W::bold);
        st.color(p, n, C::accent);
    });
    each(bold, text, [&](qsizetype p, qsizetype n) {
        if (n <= 4) return;
        st.font(p + 2, n - 4, 0, W::bold);
        st.color(p, 2, C::tertiary);
        st.color(p + n - 2, 2, C::tertiary);
    });
    each(italic, text, [&](qsizetype p, qsizetype n) {
        if (n <= 2) return;
        // The font the first inner character has now, with italic as its only trait:
        // a bold face loses its bold, the heavier heading weights stay.
        const MDStyle inner = out[p + 1];
        const W weight = inner.weight == W::bold ? W::regular : inner.weight;
        st.font(p + 1, n - 2, inner.sizeDelta, weight, inner.mono, true);
        st.color(p, 1, C::tertiary);
        st.color(p + n - 1, 1, C::tertiary);
    });
    each(strike, text, [&](qsizetype p, qsizetype n) {
        if (n <= 4) return;
        st.strikeOut(p + 2, n - 4);
        st.color(p, 2, C::tertiary);
        st.color(p + n - 2, 2, C::tertiary);
    });
    each(inlineCode, text, code);
    each(blockquote, text, [&](qsizetype p, qsizetype n) { st.color(p, n, C::secondary); });
    each(checkboxOff, text, [&](qsizetype p, qsizetype) { st.color(p, 6, C::secondary); });
    each(checkboxOn, text, [&](qsizetype p, qsizetype) { st.color(p, 6, C::green); });
    each(hrule, text, [&](qsizetype p, qsizetype n) { st.color(p, n, C::tertiary); });
    each(gold, text, [&](qsizetype p, qsizetype n) { st.color(p, n, C::gold); });
    each(border, text, [&](qsizetype p, qsizetype n) { st.color(p, n, C::accent70); });
    return out;
}

}  // namespace qn::ui::MarkdownRules
