#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace qn::ui {

// The look the Markdown highlighter gives one character, as plain values: which font
// (size offset from the base font in points, weight, monospaced, italic), which
// foreground and whether it has the code background or a strike-through line.
struct MDStyle {
    enum class Weight : std::uint8_t { regular, semibold, bold };
    enum class Color : std::uint8_t { label, tertiary, secondary, accent80, accent, accent70, green, gold };

    std::int8_t sizeDelta = 0;
    Weight weight = Weight::regular;
    bool mono = false;
    bool italic = false;
    Color color = Color::label;
    bool background = false;
    bool strike = false;

    bool operator==(const MDStyle&) const = default;
    // The base font in the label colour, nothing else.
    bool isPlain() const { return *this == MDStyle{}; }
};

// The fourteen Markdown rules as whole-text passes: a reset, then fenced code, headings
// (###, ##, #), bold, italic, strike-through, inline code, quotes, open and ticked task
// boxes, rules, gold stars and symbol border lines, each later rule winning over earlier
// ones for the attributes it sets. Line anchors see CR, LF, CR LF, U+2028 and U+2029 as
// line ends; \s and \w are Unicode classes; positions are UTF-16 units.
namespace MarkdownRules {

// One style per UTF-16 unit of `text`.
std::vector<MDStyle> styles(const QString& text);

}  // namespace MarkdownRules

// The styles of a text that changes by edits, kept up to date paragraph by paragraph
// (a paragraph ends at "\n"). Most rules never reach past a paragraph; the four that can
// (fenced code, bold, strike-through, border lines) are matched over the whole text after
// each edit, and the paragraphs where their matches changed are styled again with the
// edited ones. The result always equals MarkdownRules::styles of the whole text.
class MarkdownStyler {
public:
    // A range of UTF-16 positions, start inclusive, end exclusive.
    struct Range {
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Range&) const = default;
    };

    // One style per unit; inside the pending ranges (below) the styles are not known yet.
    const std::vector<MDStyle>& styles() const { return styles_; }
    // Styles `text` afresh.
    void restyle(const QString& text);
    // `text` is the previous text with `removed` units at `position` replaced by `added`
    // units. Returns the paragraph ranges styled again, in order and apart; a change
    // that does not fit the previous text styles everything afresh.
    std::vector<Range> edit(const QString& text, qsizetype position, qsizetype removed, qsizetype added);

    // Styling in steps: the same as restyle() and edit(), except that the paragraphs to
    // style are only noted as pending; stylePending() styles them, in any order and any
    // number of steps, with the same result. Pending paragraphs follow later edits.
    void restyleLater(const QString& text);
    std::vector<Range> editLater(const QString& text, qsizetype position, qsizetype removed, qsizetype added);
    // Styles the pending paragraphs that meet [from, to) (`text` is the current text), at
    // most about `budget` units of them (whole paragraphs; at least one). Returns the
    // ranges styled, in order.
    std::vector<Range> stylePending(const QString& text, qsizetype from, qsizetype to,
                                    qsizetype budget = std::numeric_limits<qsizetype>::max());
    // The paragraph ranges still to be styled, in order and apart.
    const std::vector<Range>& pending() const { return pending_; }
    bool hasPending() const { return !pending_.empty(); }
    // Whether any pending paragraph meets [from, to).
    bool isPending(qsizetype from, qsizetype to) const;

private:
    struct Span {
        qsizetype start = 0;
        qsizetype length = 0;
        bool operator==(const Span&) const = default;
    };
    static constexpr int kSpanning = 4;
    using SpanLists = std::array<std::vector<Span>, kSpanning>;

    static SpanLists spanningMatches(const QString& text);
    void resizeStyles(qsizetype size);
    void styleRange(const QString& text, qsizetype from, qsizetype to);
    // Updates styles and spanning matches for the edit; returns the paragraphs to style.
    std::vector<Range> follow(const QString& text, qsizetype position, qsizetype removed, qsizetype added);
    void addPending(const std::vector<Range>& ranges);
    void movePending(qsizetype position, qsizetype removed, qsizetype added);

    std::vector<MDStyle> styles_;
    SpanLists spanning_;
    std::vector<Range> pending_;
};

}  // namespace qn::ui
