/*
 * Pins the order, stored names and categories of the block kinds, and what makes two blocks equal.
 * The order and category tests walk allBlockTypes(), so a kind added there also needs an entry in
 * the names table and a place in exactly one category set.
 */
#include <gtest/gtest.h>

#include "blocks/Block.h"

namespace qn {
namespace {

TEST(BlockTypes, AllKindsInStoredOrderWithTheirNames) {
    const char* names[] = {"text",        "divider",   "llm_reply",  "tool_call",   "citation",
                           "audio",       "photo",     "video",      "drawing",     "transcript",
                           "translation", "summary",   "ocr",        "url_ingest",  "youtube_search",
                           "file_import", "draft_log", "log",        "map",         "map_search",
                           "ansi",        "parallel"};
    const auto& all = allBlockTypes();
    // Must stop on a mismatch, because the loop uses the same index for both lists and would read
    // past the end of names.
    ASSERT_EQ(all.size(), std::size(names));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        EXPECT_EQ(rawValue(all[i]), QString::fromLatin1(names[i]));
        EXPECT_EQ(blockTypeFromRaw(QString::fromLatin1(names[i])), all[i]) << names[i];
    }
    // The loop ties positions to names but not to enumerators. These three checks would notice
    // enumerators that had moved while the names stayed in place.
    EXPECT_EQ(all[2], BlockType::LlmReply);
    EXPECT_EQ(all[13], BlockType::UrlIngest);
    EXPECT_EQ(all[21], BlockType::Parallel);
}

TEST(BlockTypes, StoredNamesMatchExactly) {
    // Lookup neither trims, folds case nor accepts a near match: "map_searc" is one letter short,
    // "parallels" one too long.
    for (const char* bad : {"", "Text", "TEXT", " text", "text ", "llmReply", "llm-reply", "no_such_type",
                            "text\n", "map_searc", "parallels"}) {
        EXPECT_FALSE(blockTypeFromRaw(QString::fromLatin1(bad)).has_value()) << '"' << bad << '"';
    }
    // A QString carries its length, so this is five characters long. A comparison that stopped at
    // the NUL would take it for "text".
    const QString withNul = QStringLiteral("text") + QChar(0);
    EXPECT_FALSE(blockTypeFromRaw(withNul).has_value());
}

TEST(BlockTypes, EveryKindIsInExactlyOneCategory) {
    const std::set<BlockType>* sets[] = {&inlineTypes, &artifactTypes, &logTypes, &locationTypes,
                                         &compositeTypes};
    for (BlockType t : allBlockTypes()) {
        int count = 0;
        // A sum of 0 means the kind was left out of the sets, 2 that it is listed twice.
        for (const auto* s : sets) count += int(s->count(t));
        EXPECT_EQ(count, 1) << rawValue(t).toStdString();
    }
    EXPECT_EQ(inlineTypes, (std::set<BlockType>{BlockType::Text, BlockType::Divider, BlockType::LlmReply,
                                                BlockType::ToolCall, BlockType::Citation, BlockType::Ansi}));
    // The sizes add up to the 22 kinds: 6 inline, 11 artifact, 2 log, 2 location and 1 composite.
    EXPECT_EQ(artifactTypes.size(), 11u);
    EXPECT_TRUE(artifactTypes.count(BlockType::Transcript));
    EXPECT_TRUE(artifactTypes.count(BlockType::YoutubeSearch));
    EXPECT_TRUE(artifactTypes.count(BlockType::FileImport));
    EXPECT_EQ(logTypes, (std::set<BlockType>{BlockType::DraftLog, BlockType::Log}));
    EXPECT_EQ(locationTypes, (std::set<BlockType>{BlockType::Map, BlockType::MapSearch}));
    EXPECT_EQ(compositeTypes, (std::set<BlockType>{BlockType::Parallel}));
}

TEST(BlockValues, EqualityTellsAbsentFromEmpty) {
    const Block base{"a", BlockType::Text, BlockData::text(""), std::nullopt, std::nullopt};
    Block emptyData = base;
    emptyData.data = BlockData::empty();
    Block emptyArtifact = base;
    // The string is null but the optional holds a value, so this counts as present and must differ
    // from nullopt.
    emptyArtifact.artifactID = QString();
    Block emptyMeta = base;
    emptyMeta.metadata = BlockMetadata{};
    Block otherType = base;
    otherType.type = BlockType::LlmReply;

    EXPECT_EQ(base, (Block{"a", BlockType::Text, BlockData::text(""), std::nullopt, std::nullopt}));
    EXPECT_NE(base, emptyData);
    EXPECT_NE(base, emptyArtifact);
    EXPECT_NE(base, emptyMeta);
    EXPECT_NE(base, otherType);
    EXPECT_TRUE(BlockData::text("").isText());
    EXPECT_TRUE(BlockData::empty().isEmpty());
    EXPECT_NE(BlockData::text(""), BlockData::empty());
}

}  // namespace
}  // namespace qn
