#pragma once

#include <QString>
#include <cstdint>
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

}  // namespace qn::ui
