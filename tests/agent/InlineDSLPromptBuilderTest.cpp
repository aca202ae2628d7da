/*
 * Checks the prompt text that InlineDSLPromptBuilder writes for a list of tools and a list of
 * names that should get an example. The tests build tools with a JSON schema and no handler, cut
 * off the fixed preamble and compare the rest as plain text. The result has a strict layout:
 * preamble, an empty line, one block per tool sorted by name, and a closing line without a line
 * feed. The mapping between tool names and tag names is tested directly at the end.
 */
#include <gtest/gtest.h>

#include "agent/tags/InlineDSLPromptBuilder.h"

namespace qn {
namespace {

const QString kClosing = QString::fromUtf8(
    "Errors come back as `<qn:action_result for=\"…\"><error>…</error></qn:action_result>` — read, decide whether to "
    "retry, tell the user.");

// The handler stays empty because no tool is called here; name, description and schema are what
// the tests vary.
MCPServerTool serverTool(const QString& name, const QByteArray& schema, const QString& description = "Does things.") {
    return MCPServerTool{name, description, schema, {}};
}

// Names go into the JSON unescaped, so they must not hold quotes or backslashes. An empty list
// gives an object with empty properties.
QByteArray props(const QStringList& names) {
    QByteArray s = R"({"type":"object","properties":{)";
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i) s += ',';
        s += '"' + names[i].toUtf8() + R"(":{"type":"string"})";
    }
    return s + "}}";
}

// The text after the preamble ("## Available actions" and its line feed).
QString afterPreamble(const QString& prompt) {
    // The line feed belongs to the marker, so the returned text starts with the empty line that
    // comes before the first tool, or before the closing line if there are none.
    const QString marker = QStringLiteral("## Available actions\n");
    const qsizetype at = prompt.indexOf(marker);
    EXPECT_GE(at, 0);
    return prompt.mid(at + marker.size());
}

TEST(InlineDSLPromptBuilder, PreambleAndClosingWithoutTools) {
    const QString prompt = InlineDSLPromptBuilder::buildPrompt({}, {});
    // Splitting keeps empty parts, so a line feed after the closing line would show up as a 35th
    // entry.
    const QStringList lines = prompt.split(u'\n');
    ASSERT_EQ(lines.size(), 34);  // 32 preamble lines, an empty line, the closing line
    EXPECT_EQ(lines[0], QString::fromUtf8("# Notebook actions — REQUIRED for any read/write request"));
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].startsWith("CRITICAL: When the user asks you to **create / read / modify / search / delete**"));
    EXPECT_EQ(lines[7], QString::fromUtf8("<qn:card_create folder_id=\"…\"><title>Smoke Test</title><text>Body</text></qn:card_create>"));
    EXPECT_EQ(lines[13], QString::fromUtf8("✦ ✦ ✦  C R E A T E  ✦ ✦ ✦"));
    EXPECT_EQ(lines[14], QString::fromUtf8("📖 Title: Smoke Test 💬 Body: Body"));
    EXPECT_EQ(lines[18], QString::fromUtf8("- Emit XML action tags inline with prose. The app parses + executes them; the user "
                                           "sees your prose + a \"✓ done\" pill."));
    EXPECT_EQ(lines[21], "- Results return next turn as `<qn:action_result for=\"name\">{\"key\":\"value\"}</qn:action_result>`.");
    EXPECT_TRUE(lines[29].endsWith(QString::fromUtf8("(\"via X\", \"powered by Y\"), that's just an implementation detail — you can still call it.")));
    EXPECT_EQ(lines[30], "");
    EXPECT_EQ(lines[31], "## Available actions");
    EXPECT_EQ(lines[32], "");
    EXPECT_EQ(lines[33], kClosing);
    EXPECT_FALSE(prompt.endsWith('\n'));
}

TEST(InlineDSLPromptBuilder, WritesSortedSignaturesAndRequestedExamples) {
    // Listed out of order, both the tools and the parameters of card.create, since the output has
    // to sort them. The ids and the limit become attributes, while title, text and query become
    // child elements.
    const QList<MCPServerTool> tools{
        serverTool("card.read", props({"card_id"}), "Read one card."),
        serverTool("card.create", props({"title", "folder_id", "text"}), "Create a card."),
        serverTool("app.ping", R"({"type":"object","properties":{}})", "Ping."),
        serverTool("notebook.search", props({"query", "limit"}), "Search."),
    };
    // A requested name without a tool leaves no trace, and notebook.search, which is not
    // requested, gets its signature alone.
    const QString out = afterPreamble(InlineDSLPromptBuilder::buildPrompt(
        tools, {"card.create", "card.read", "app.ping", "not.listed"}));
    // The example fits on the signature's indented line style when the tool has no child elements;
    // with children it becomes a fenced block with one child on each line.
    const QString expected = QString::fromUtf8(
        "\n"
        "- `<qn:app_ping/>` — Ping.\n"
        "  example: `<qn:app_ping/>`\n"
        "\n"
        "- `<qn:card_create folder_id=\"…\"><text>…</text><title>…</title></qn:card_create>` — Create a card.\n"
        "  example:\n"
        "  ```\n"
        "  <qn:card_create folder_id=\"screenshot-journal\">\n"
        "  <text>Card body text here. Multiple lines OK.</text>\n"
        "  <title>Tokyo Trip Summary</title>\n"
        "  </qn:card_create>\n"
        "  ```\n"
        "\n"
        "- `<qn:card_read card_id=\"…\"/>` — Read one card.\n"
        "  example: `<qn:card_read card_id=\"01KR...\"/>`\n"
        "\n"
        "- `<qn:notebook_search limit=\"…\"><query>…</query></qn:notebook_search>` — Search.\n"
        "\n") + kClosing;
    EXPECT_EQ(out, expected);

    // Without examples only the signatures are written.
    const QString plain = afterPreamble(InlineDSLPromptBuilder::buildPrompt(tools, {}));
    EXPECT_FALSE(plain.contains("example:"));
    // One line feed for the leading empty line, then two for each tool: the end of its signature
    // and the empty line after it. Four tools give 9.
    EXPECT_EQ(plain.count(u'\n'), 1 + 2 * tools.size());
}

TEST(InlineDSLPromptBuilder, ExampleValuesByParameter) {
    // Parameters with a sample of their own, such as query or folder_id, show it; the others, here
    // content and other, fall back to the word value. Attributes and children are sorted
    // separately, so folder_id leads the tag and body the children.
    const QString out = afterPreamble(InlineDSLPromptBuilder::buildPrompt(
        {serverTool("x.y", props({"id", "name", "folder_id", "other", "body", "query", "content", "system_prompt", "toml_text"}))},
        {"x.y"}));
    EXPECT_TRUE(out.contains(QString::fromUtf8(
        "<qn:x_y folder_id=\"screenshot-journal\" id=\"01KR...\" name=\"Research\" other=\"value\">\n"
        "  <body>Card body text here. Multiple lines OK.</body>\n"
        "  <content>value</content>\n"
        "  <query>tokyo dinner spots</query>\n"
        "  <system_prompt>value</system_prompt>\n"
        "  <toml_text>value</toml_text>\n"
        "  </qn:x_y>")))
        << out.toStdString();
}

TEST(InlineDSLPromptBuilder, UnreadableSchemasMeanNoParameters) {
    // Covers each level at which reading can fail: bytes that are not JSON, an array at the top,
    // no bytes, no properties, and properties of the wrong type. The tool is still listed, with a
    // self-closing tag.
    for (const QByteArray& schema : {QByteArray("not json"), QByteArray("[]"), QByteArray(""),
                                     QByteArray(R"({"type":"object"})"), QByteArray(R"({"properties":[]})"),
                                     QByteArray(R"({"properties":"x"})")}) {
        const QString out = afterPreamble(InlineDSLPromptBuilder::buildPrompt({serverTool("a.b", schema)}, {"a.b"}));
        EXPECT_TRUE(out.startsWith(QString::fromUtf8("\n- `<qn:a_b/>` — Does things.\n  example: `<qn:a_b/>`\n")))
            << schema.constData();
    }
}

TEST(InlineDSLPromptBuilder, DescriptionsAreOneLineOfAtMost140Characters) {
    // Returns just the description as written: what stands between the fixed signature prefix and
    // the next line feed. A line break left in the description would cut it short here and fail
    // the comparison.
    auto line = [](const QString& description) {
        const QString out = afterPreamble(InlineDSLPromptBuilder::buildPrompt({serverTool("t", "{}", description)}, {}));
        const QString prefix = QString::fromUtf8("\n- `<qn:t/>` — ");
        EXPECT_TRUE(out.startsWith(prefix));
        return out.mid(prefix.size(), out.indexOf(u'\n', prefix.size()) - prefix.size());
    };
    const QString ellipsis = QString::fromUtf8("…");
    // The ellipsis comes on top of the 140 characters, so a shortened description has 141; one of
    // exactly 140 is left as it is.
    EXPECT_EQ(line(QString(200, 'a')), QString(140, 'a') + ellipsis);
    EXPECT_EQ(line(QString(140, 'b')), QString(140, 'b'));
    // Outer whitespace is trimmed and each inner break becomes one space, including the
    // two-character break after second.
    EXPECT_EQ(line(" \n first\nsecond\r\nthird\n\t"), "first second third");
    // User-perceived characters: an emoji or a letter with a combining mark is one.
    const QString emoji = QString::fromUtf8("😀");
    // Each emoji is two UTF-16 units, so 140 of them take 280; cutting at 140 units would keep
    // only 70.
    EXPECT_EQ(line(emoji.repeated(150)), emoji.repeated(140) + ellipsis);
    // An e followed by a combining acute accent: two code points that count as one character, so
    // 140 of them pass uncut and 141 lose the last one whole.
    const QString accented = QString::fromUtf8("e\u0301");
    EXPECT_EQ(line(accented.repeated(141)), accented.repeated(140) + ellipsis);
    EXPECT_EQ(line(accented.repeated(140)), accented.repeated(140));
}

TEST(InlineDSLPromptBuilder, SortsByNameStably) {
    // The two tools named b.z differ in their description alone, which makes their order visible.
    // B.a has to come first because the comparison is by character code, where capitals precede
    // small letters.
    const QList<MCPServerTool> tools{serverTool("b.z", "{}", "first b"), serverTool("a.y", "{}"), serverTool("b.z", "{}", "second b"),
                                     serverTool("B.a", "{}")};
    const QString out = afterPreamble(InlineDSLPromptBuilder::buildPrompt(tools, {}));
    const qsizetype upper = out.indexOf("qn:B_a");
    const qsizetype a = out.indexOf("qn:a_y");
    const qsizetype first = out.indexOf("first b");
    const qsizetype second = out.indexOf("second b");
    EXPECT_TRUE(upper < a && a < first && first < second) << out.toStdString();
}

TEST(InlineDSLPromptBuilder, NameMappings) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Every dot becomes an underscore, while case and existing underscores are kept, so different
    // tool names can end up with the same tag.
    for (const Case& c : {Case{"card.append_text", "card_append_text"}, Case{"a.b.c", "a_b_c"}, Case{"ping", "ping"},
                          Case{"image.addFromURL", "image_addFromURL"}, Case{"", ""}}) {
        EXPECT_EQ(InlineDSLPromptBuilder::qnTagName(c.in), c.out);
    }
    // Not the inverse of the mapping above: only the first underscore turns into a dot, even at
    // the very start. The tool a.b.c has the tag a_b_c, which leads back to a.b_c, so a lookup for
    // such a tool needs more than this function.
    for (const Case& c : {Case{"card_append_text", "card.append_text"}, Case{"map_multi_stop", "map.multi_stop"},
                          Case{"a_b_c", "a.b_c"}, Case{"ping", "ping"}, Case{"_x", ".x"}, Case{"", ""}}) {
        EXPECT_EQ(InlineDSLPromptBuilder::toolName(c.in), c.out);
    }
}

}  // namespace
}  // namespace qn
