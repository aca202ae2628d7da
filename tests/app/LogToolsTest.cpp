// log.deduplicate over a real database: what it returns and how the card's text blocks
// are replaced.

#include "ToolServerFixture.h"

namespace qn {
namespace {

using test::ToolServerTest;

// Unlike the text blocks it sits between, this one carries metadata, so it stands for content that
// merging must leave where it is.
Block mapBlock(const QString& id) { return Block{id, BlockType::Map, BlockData::empty(), std::nullopt, BlockMetadata{{"lat", "1.0"}}}; }

// The text of t1 to t4 is merged where t1 stood, and p and m keep their order around it. The lines
// are a, b, a: the empty t4 adds none, so 3 go in, 2 come out, and 1 of 3 removed gives 33%.
TEST_F(ToolServerTest, LogDeduplicateMergesTextBlocksInPlace) {
    putCard("c1", {textBlock("p", "", BlockType::Photo), textBlock("t1", "a"), mapBlock("m"), textBlock("t2", "b"),
                   textBlock("t3", "a"), textBlock("t4", "")});
    const QJsonObject o = object(ok("log.deduplicate", R"({"card_id":"c1","mode":"exact"})"));
    EXPECT_EQ(o, (QJsonObject{{"mode", "exact"},
                              {"input_lines", 3},
                              {"output_lines", 2},
                              {"removed_lines", 1},
                              {"compression_pct", 33},
                              {"summary", "1 duplicate lines removed (33% reduction), 2 unique lines kept"}}));
    const QList<Block> after = blocksOf("c1");
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0].id, "p");
    EXPECT_EQ(after[1].type, BlockType::Text);
    // A repeated line stays at its first position with its count appended; a line seen once gets
    // no suffix.
    EXPECT_EQ(after[1].data.textValue(), QStringLiteral("a  [×2]\nb"));
    EXPECT_FALSE(after[1].metadata.has_value());
    EXPECT_NE(after[1].id, "t1");  // new blocks, new ids
    EXPECT_EQ(after[2].id, "m");
    // Replacing four blocks still counts as a single mutation.
    EXPECT_EQ(mutations_.load(), 1);
    EXPECT_EQ(card("c1").bodyText, deriveBodyText(after));
}

TEST_F(ToolServerTest, LogDeduplicateModeAndSplitting) {
    // Anything but exactly "exact" is normalized.
    putCard("c1", {textBlock("t1", "10:00:00 up\n10:00:01 up")});
    // The match is case-sensitive, so "Exact" does not select exact mode. The two lines differ
    // only in their time, and normalizing collapses them to one.
    for (const char* mode : {"Exact", "normalized", ""}) {
        putCard(QStringLiteral("m-") + mode, {textBlock("t", "10:00:00 up\n10:00:01 up")});
        const QJsonObject o = object(ok("log.deduplicate", args({{"card_id", QStringLiteral("m-") + mode}, {"mode", mode}})));
        EXPECT_EQ(o.value("mode"), "normalized") << mode;
        EXPECT_EQ(o.value("output_lines"), 1) << mode;
    }
    // A mode of the wrong type does not fail the call; it falls back to normalized.
    EXPECT_EQ(object(ok("log.deduplicate", R"({"card_id":"c1","mode":5})")).value("mode"), "normalized");

    // 15000 distinct characters come back as two blocks of 10000 and 5000.
    QString longLine(15000, QLatin1Char('x'));
    // The text has no newline, so the split has to fall inside a line.
    putCard("long", {textBlock("t", longLine)});
    ok("log.deduplicate", R"({"card_id":"long","mode":"exact"})");
    const QList<Block> after = blocksOf("long");
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].data.textValue().size(), 10000);
    EXPECT_EQ(after[1].data.textValue().size(), 5000);
}

TEST_F(ToolServerTest, LogDeduplicateAnswersWithoutWritingWhenThereIsNoText) {
    // Both blocks hold duplicates, yet Log and DraftLog do not count as text.
    putCard("logs", {textBlock("l", "a\na", BlockType::Log), textBlock("d", "a\na", BlockType::DraftLog)});
    putCard("empty", {textBlock("t", "")});
    putRawCard("broken", "not a body");
    const QString before = card("logs").bodyJSON;
    // Having nothing to do gives a plain message with the flag false; a bad argument or unknown
    // card sets it to true.
    EXPECT_EQ(call("log.deduplicate", R"({"card_id":"logs"})"), (MCPToolResult{"no text blocks found", false}));
    EXPECT_EQ(call("log.deduplicate", R"({"card_id":"empty"})"), (MCPToolResult{"no text content", false}));
    EXPECT_EQ(call("log.deduplicate", R"({"card_id":"broken"})"), (MCPToolResult{"no text blocks found", false}));
    EXPECT_EQ(card("logs").bodyJSON, before);
    EXPECT_EQ(card("broken").bodyJSON, "not a body");
    // A card_id that is not a string is reported as missing.
    EXPECT_EQ(call("log.deduplicate", R"({"card_id":7})"), (MCPToolResult{"missing argument: card_id", true}));
    EXPECT_EQ(call("log.deduplicate", R"({"card_id":"nope"})"), (MCPToolResult{"card not found: nope", true}));
    // Checked before the trash case below, which does de-duplicate a card.
    EXPECT_EQ(mutations_.load(), 0);

    // A card in the trash is de-duplicated like any other.
    putCard("gone", {textBlock("t", "z\nz")});
    db_->softDeleteCard("gone", test::toolTime(0));
    EXPECT_EQ(object(ok("log.deduplicate", R"({"card_id":"gone"})")).value("output_lines"), 1);
}

}  // namespace
}  // namespace qn
