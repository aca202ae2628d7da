/*
 * Builds the system prompt section that teaches a model to call tools by writing XML tags in its
 * prose. Fixed instructions come first, then one signature per tool, with a worked example for the
 * chosen ones, and a closing line on errors. Signatures and examples both split a tool's JSON
 * schema with paramSplit, so they agree on which parameters are attributes and which are child
 * elements. The two name conversions at the end are also used when an action is dispatched, so the
 * tags advertised here must stay resolvable there.
 */
#include "agent/tags/InlineDSLPromptBuilder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace qn {

namespace {

// The fixed opening of the section, one entry per line.
const char16_t* const kPreamble[] = {
    uR"qn(# Notebook actions — REQUIRED for any read/write request)qn",
    uR"qn()qn",
    uR"qn(CRITICAL: When the user asks you to **create / read / modify / search / delete** anything in the notebook, you MUST emit `<qn:action>` XML tags. **Describing an action in prose does NOT execute it** — the user will see only what you say, with no card actually created or modified.)qn",
    uR"qn()qn",
    uR"qn(Right (action executes):)qn",
    uR"qn(```)qn",
    uR"qn(I'll create that card for you.)qn",
    uR"qn(<qn:card_create folder_id="…"><title>Smoke Test</title><text>Body</text></qn:card_create>)qn",
    uR"qn(Done.)qn",
    uR"qn(```)qn",
    uR"qn()qn",
    uR"qn(WRONG (no action — model just narrates, nothing happens):)qn",
    uR"qn(```)qn",
    uR"qn(✦ ✦ ✦  C R E A T E  ✦ ✦ ✦)qn",
    uR"qn(📖 Title: Smoke Test 💬 Body: Body)qn",
    uR"qn(```)qn",
    uR"qn()qn",
    uR"qn(How it works:)qn",
    uR"qn(- Emit XML action tags inline with prose. The app parses + executes them; the user sees your prose + a "✓ done" pill.)qn",
    uR"qn(- All action tags use the `qn:` namespace.)qn",
    uR"qn(- Mix prose and tags freely.)qn",
    uR"qn(- Results return next turn as `<qn:action_result for="name">{"key":"value"}</qn:action_result>`.)qn",
    uR"qn(- To READ before answering, emit the read action and STOP; continue after seeing results.)qn",
    uR"qn(- No tags needed when just chatting (no action requested).)qn",
    uR"qn(- Tag names use underscores: `<qn:card_create>` (not `card.create`).)qn",
    uR"qn(- Long content (title/body/query) goes in nested elements; short args as attributes.)qn",
    uR"qn()qn",
    uR"qn(PARTIAL FULFILLMENT — IMPORTANT:)qn",
    uR"qn(- If you can do PART of a request but not all of it, ALWAYS emit the action tags for the part you CAN do. Apologize in prose for the missing piece, but emit the partial actions in the same turn. Stopping after an apology with no tags means the user gets NOTHING — they would have at least wanted the partial work (e.g. the card created with a stub, the search you can do).)qn",
    uR"qn(- The tools listed below are available to you regardless of which model brand they reference in their description. If a tool description mentions a backend service ("via X", "powered by Y"), that's just an implementation detail — you can still call it.)qn",
    uR"qn()qn",
    uR"qn(## Available actions)qn",
};

// Shows the same shape that InlineDSLDispatchResult::actionResultXML writes for a failure; change
// the two together.
constexpr char16_t kClosing[] =
    uR"qn(Errors come back as `<qn:action_result for="…"><error>…</error></qn:action_result>` — read, decide whether to retry, tell the user.)qn";

// Stands for a value in signatures and marks a description that was cut.
constexpr char16_t kEllipsis[] = u"…";
constexpr qsizetype kMaxDescription = 140;  // user-perceived characters

// Parameters whose values are long texts: written as child elements, not attributes.
bool isLongContent(const QString& name) {
    // Matching is exact and case-sensitive, so a long parameter under another name is shown as an
    // attribute. This affects only what the prompt shows: the dispatcher accepts either form.
    static const QSet<QString> names{"title", "body", "text", "query", "content", "system_prompt", "toml_text"};
    return names.contains(name);
}

// The top-level parameter names of one tool, each in exactly one of the two lists.
struct ParamSplit {
    QStringList attrs;   // sorted
    QStringList nested;  // sorted
};

// A schema that does not parse, is not an object or has no "properties" object gives two empty
// lists. The tool is then still listed, as a bare self-closing tag.
ParamSplit paramSplit(const MCPServerTool& tool) {
    ParamSplit split;
    const QJsonDocument doc = QJsonDocument::fromJson(tool.inputSchemaJSON);
    if (!doc.isObject()) return split;
    const QJsonValue props = doc.object().value(QStringLiteral("properties"));
    if (!props.isObject()) return split;
    for (const QString& name : props.toObject().keys()) (isLongContent(name) ? split.nested : split.attrs) << name;
    split.attrs.sort();
    split.nested.sort();
    return split;
}

// Sample values are chosen by parameter name alone, without looking at the type in the schema; a
// name not listed here, such as "content", gets "value".
QString exampleValue(const QString& param) {
    if (param == u"id" || param == u"card_id") return QStringLiteral("01KR...");
    if (param == u"folder_id") return QStringLiteral("screenshot-journal");
    if (param == u"title") return QStringLiteral("Tokyo Trip Summary");
    if (param == u"body" || param == u"text") return QStringLiteral("Card body text here. Multiple lines OK.");
    if (param == u"query") return QStringLiteral("tokyo dinner spots");
    if (param == u"name") return QStringLiteral("Research");
    return QStringLiteral("value");
}

// The description on one line, cut to its first 140 user-perceived characters.
QString oneLineDescription(const QString& description) {
    QString text = description.trimmed();
    // The pair goes before the single characters, or one Windows line break would become two
    // spaces.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype cut = -1;
    while (graphemes.toNextBoundary() >= 0) {
        // The cut position is noted at the 140th character but used only once a 141st is found. A
        // text of exactly 140 therefore comes back whole, and one of 141 becomes 140 plus the
        // ellipsis. Cutting at a grapheme boundary keeps an emoji or a letter with its combining
        // marks in one piece.
        ++count;
        if (count == kMaxDescription) cut = graphemes.position();
        if (count > kMaxDescription) return text.left(cut) + QString::fromUtf16(kEllipsis);
    }
    return text;
}

// For a tool "card.create" with the properties folder_id, title and text, the tag part is
// <qn:card_create folder_id="…"><text>…</text><title>…</title></qn:card_create>. Without long
// parameters the tag closes itself.
QString signature(const MCPServerTool& tool) {
    const QString tag = InlineDSLPromptBuilder::qnTagName(tool.name);
    const ParamSplit split = paramSplit(tool);
    QString tagText = QStringLiteral("<qn:") + tag;
    for (const QString& name : split.attrs) tagText += u' ' + name + QStringLiteral("=\"") + QString::fromUtf16(kEllipsis) + u'"';
    if (split.nested.isEmpty()) {
        tagText += QStringLiteral("/>");
    } else {
        tagText += u'>';
        for (const QString& name : split.nested) {
            tagText += u'<' + name + u'>' + QString::fromUtf16(kEllipsis) + QStringLiteral("</") + name + u'>';
        }
        tagText += QStringLiteral("</qn:") + tag + u'>';
    }
    return QStringLiteral("- `") + tagText + QStringLiteral("` \u2014 ") + oneLineDescription(tool.description);
}

// Writes the same tag as signature, but with sample values. Attributes alone fit on one line in
// backticks; with child elements it becomes a fenced block, one element per line, indented by two
// spaces to sit under the tool's list item.
QString example(const MCPServerTool& tool) {
    const QString tag = InlineDSLPromptBuilder::qnTagName(tool.name);
    const ParamSplit split = paramSplit(tool);
    QStringList pairs;
    for (const QString& name : split.attrs) pairs << name + QStringLiteral("=\"") + exampleValue(name) + u'"';
    QString opening = QStringLiteral("<qn:") + tag;
    if (!pairs.isEmpty()) opening += u' ' + pairs.join(u' ');
    if (split.nested.isEmpty()) return QStringLiteral("  example: `") + opening + QStringLiteral("/>`");
    QStringList lines{QStringLiteral("  example:"), QStringLiteral("  ```"), QStringLiteral("  ") + opening + u'>'};
    for (const QString& name : split.nested) {
        lines << QStringLiteral("  <") + name + u'>' + exampleValue(name) + QStringLiteral("</") + name + u'>';
    }
    lines << QStringLiteral("  </qn:") + tag + u'>' << QStringLiteral("  ```");
    return lines.join(u'\n');
}

}  // namespace

QString InlineDSLPromptBuilder::buildPrompt(const QList<MCPServerTool>& tools, const QSet<QString>& exampleTools) {
    QStringList pieces;
    QString preamble;
    // The last line break, together with the one join adds, leaves an empty line between the
    // heading and the first tool.
    for (const char16_t* line : kPreamble) preamble += QString::fromUtf16(line) + u'\n';
    pieces << preamble;

    QList<MCPServerTool> sorted = tools;
    // Sorting by name makes the prompt independent of the order in which differently named tools
    // are passed in; tools with equal names keep their given order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MCPServerTool& a, const MCPServerTool& b) { return a.name < b.name; });
    for (const MCPServerTool& tool : sorted) {
        pieces << signature(tool);
        // The set holds tool names with dots, as in "card.create", not tag names.
        if (exampleTools.contains(tool.name)) pieces << example(tool);
        // An empty piece becomes a blank line after the tool, and after the last one it sets off
        // the closing line.
        pieces << QString();
    }
    pieces << QString::fromUtf16(kClosing);
    return pieces.join(u'\n');
}

// Not reversible: "a.b_c" and "a_b.c" both give "a_b_c". Two such tools would be shown under one
// tag.
QString InlineDSLPromptBuilder::qnTagName(const QString& toolName) {
    QString tag = toolName;
    tag.replace(u'.', u'_');
    return tag;
}

// Only the first underscore changes, so "card_create" gives "card.create" and "a_b_c" gives
// "a.b_c"; a name without one is returned as it is. The result is a candidate that the caller must
// check against the registered tools.
QString InlineDSLPromptBuilder::toolName(const QString& qnTagName) {
    QString name = qnTagName;
    const qsizetype at = name.indexOf(u'_');
    if (at >= 0) name[at] = u'.';
    return name;
}

}  // namespace qn
