/*
 * Checks how deriveBodyText turns a list of blocks into plain text, one line for each block that
 * has something to say. Small builders make the blocks, and a table pairs each list with the exact
 * text expected. Most of the table is about map blocks, whose line is worked out from metadata by
 * a chain of fallbacks. A separate test makes sure that a huge stop count costs no time.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "blocks/Block.h"

namespace qn {
namespace {

Block text(const QString& t) { return Block{"t", BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt}; }
Block divider() { return Block{"d", BlockType::Divider, BlockData::empty(), std::nullopt, std::nullopt}; }
// A null string, the default, gives an empty payload; any other string, even "", gives a text
// payload. Rows pass data text to show that it has no effect on the line.
Block map(std::optional<BlockMetadata> m, const QString& data = QString()) {
    return Block{"m", BlockType::Map, data.isNull() ? BlockData::empty() : BlockData::text(data), std::nullopt,
                 std::move(m)};
}
// The payload is fixed and names a cafe, so a row would fail if the line were taken from the data
// instead of the metadata.
Block search(std::optional<BlockMetadata> m) {
    return Block{"s", BlockType::MapSearch, BlockData::text(R"([{"name":"Cafe","lat":1}])"), std::nullopt,
                 std::move(m)};
}

// U+2192 with a space on either side, as it stands between two stops.
const QString arrow = QString::fromUtf8(" \xE2\x86\x92 ");

// A block with nothing to say is skipped along with its line feed, so dividers and empty texts
// leave no gaps. A map with an empty address does count as a line, hence "a\n\nb". A search needs
// a query that isn't empty; an empty "near" is treated like an absent one.
TEST(BodyText, OneLinePerBlockThatSaysSomething) {
    struct Case {
        const char* name;
        QList<Block> list;
        QString expected;
    };
    // For maps, a stop count that parses decides alone: with "2" and no stop keys the line is
    // missing, even if both route ends are there. Otherwise origin and destination together make a
    // route, and after that the address is used. With count 3 and stops 0 and 2, stop 1 is passed
    // over and the result is "Route: Bonn → Köln". Stops follow their number, although as text
    // "stop_10_address" sorts before "stop_2_address".
    const Case cases[] = {
        {"empty list", {}, ""},
        {"one empty text block", {text("")}, ""},
        {"two text blocks", {text("a"), text("b")}, "a\nb"},
        {"inner line feed, then a divider", {text("a\nb"), divider()}, "a\nb"},
        {"silent blocks leave no blank lines", {divider(), text("a"), divider(), text(""), text("b"), divider()}, "a\nb"},
        {"text kept unchanged", {text("  spaced  \n\n")}, "  spaced  \n\n"},
        {"photo caption",
         {Block{"p", BlockType::Photo, BlockData::text("caption"), QString("art"), BlockMetadata{{"w", "1"}}}},
         "caption"},
        {"empty payload of any kind", {Block{"a", BlockType::Audio, BlockData::empty(), QString("f"), std::nullopt}}, ""},
        {"divider with a text payload speaks", {Block{"d", BlockType::Divider, BlockData::text("x"), {}, {}}}, "x"},
        {"search with near", {search(BlockMetadata{{"query", "coffee"}, {"near", "Berlin"}})}, "Search: coffee near Berlin"},
        {"search without near", {search(BlockMetadata{{"query", "coffee"}})}, "Search: coffee"},
        {"search with empty near", {search(BlockMetadata{{"query", "coffee"}, {"near", ""}})}, "Search: coffee"},
        {"search without query", {search(BlockMetadata{{"near", "Berlin"}})}, ""},
        {"search with empty query", {search(BlockMetadata{{"query", ""}, {"near", "Berlin"}})}, ""},
        {"search without metadata", {search(std::nullopt)}, ""},
        {"map without metadata", {map(std::nullopt, "data text")}, ""},
        {"map with empty metadata", {map(BlockMetadata{}, "data text")}, ""},
        {"stops with a gap",
         {map(BlockMetadata{{"stop_count", "3"}, {"stop_0_address", "Bonn"}, {"stop_2_address", QString::fromUtf8("K\xC3\xB6ln")}})},
         "Route: Bonn" + arrow + QString::fromUtf8("K\xC3\xB6ln")},
        {"stops in number order, not key order",
         {map(BlockMetadata{{"stop_count", "11"}, {"stop_10_address", "ten"}, {"stop_2_address", "two"},
                            {"stop_9_address", "nine"}})},
         "Route: two" + arrow + "nine" + arrow + "ten"},
        {"stops at or past the count are not read",
         {map(BlockMetadata{{"stop_count", "2"}, {"stop_1_address", "B"}, {"stop_2_address", "C"}})}, "Route: B"},
        {"leading zeros are other keys",
         {map(BlockMetadata{{"stop_count", "3"}, {"stop_01_address", "X"}, {"stop_1_address", "Y"}})}, "Route: Y"},
        {"count with no stop keys ignores the route ends",
         {map(BlockMetadata{{"stop_count", "2"}, {"origin_address", "A"}, {"dest_address", "B"}})}, ""},
        {"count zero", {map(BlockMetadata{{"stop_count", "0"}, {"stop_0_address", "A"}, {"address", "x"}})}, ""},
        {"count with plus sign", {map(BlockMetadata{{"stop_count", "+1"}, {"stop_0_address", "A"}})}, "Route: A"},
        {"negative count has no stops",
         {map(BlockMetadata{{"stop_count", "-3"}, {"stop_0_address", "A"}, {"address", "x"}})}, ""},
        {"huge count reads only the keys there",
         {map(BlockMetadata{{"stop_count", "9223372036854775807"}, {"stop_0_address", "A"}, {"stop_5_address", "F"}})},
         "Route: A" + arrow + "F"},
        {"unparsable count falls back to the route ends",
         {map(BlockMetadata{{"stop_count", "x"}, {"origin_address", "A"}, {"dest_address", "B"}})}, "Route: A" + arrow + "B"},
        {"count beyond 64 bits is unparsable",
         {map(BlockMetadata{{"stop_count", "99999999999999999999"}, {"stop_0_address", "S"}, {"address", "Here"}})}, "Here"},
        {"blank around the count is unparsable",
         {map(BlockMetadata{{"stop_count", " 1"}, {"stop_0_address", "S"}, {"address", "Here"}})}, "Here"},
        {"empty count is unparsable",
         {map(BlockMetadata{{"stop_count", ""}, {"origin_address", "A"}, {"dest_address", "B"}})}, "Route: A" + arrow + "B"},
        {"sign alone is unparsable", {map(BlockMetadata{{"stop_count", "-"}, {"address", "Here"}})}, "Here"},
        {"origin without destination uses the address",
         {map(BlockMetadata{{"origin_address", "A"}, {"address", "Main St 1"}})}, "Main St 1"},
        {"empty route ends still make a route",
         {map(BlockMetadata{{"origin_address", ""}, {"dest_address", ""}})}, "Route: " + arrow},
        {"empty address gives an empty line", {text("a"), map(BlockMetadata{{"address", ""}}), text("b")}, "a\n\nb"},
        {"map with other keys only", {map(BlockMetadata{{"lat", "1"}, {"lon", "2"}}, "pin")}, ""},
        {"data text of maps never shows",
         {map(BlockMetadata{{"address", "Here"}}, "secret data"), search(BlockMetadata{{"query", "q"}})},
         "Here\nSearch: q"},
    };
    for (const Case& c : cases) {
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(deriveBodyText(c.list).toStdString(), c.expected.toStdString()) << c.name;
    }
}

// The count is the largest signed 64-bit number, which still parses. Stepping from 0 up to it
// would take about 9.2 quintillion rounds, so the stops have to be found from the keys that exist.
// Stop 0 is absent here, which must not leave an arrow in front of "B".
TEST(BodyText, HugeStopCountDoesNotStall) {
    QElapsedTimer timer;
    timer.start();
    const QString line = deriveBodyText({map(BlockMetadata{{"stop_count", "9223372036854775807"}, {"stop_1_address", "B"}})});
    EXPECT_EQ(line, "Route: B");
    // Five seconds is far more than one key needs, so a slow machine doesn't fail the test.
    EXPECT_LT(timer.elapsed(), 5000);
}

}  // namespace
}  // namespace qn
