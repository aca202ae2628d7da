/*
 * Turns block kinds into stored names and back through one table whose positions follow the enum's
 * order. A kind inserted or moved in the enum needs the same change in the table, or stored names
 * attach to the wrong kinds. The category sets are filled by hand and play no part in the name
 * lookup.
 */
#include "blocks/Block.h"

namespace qn {
namespace {

// Stored names, indexed by the enum's value.
constexpr std::array<const char16_t*, 22> kNames = {
    u"text",        u"divider",     u"llm_reply",  u"tool_call",      u"citation",
    u"audio",       u"photo",       u"video",      u"drawing",        u"transcript",
    u"translation", u"summary",     u"ocr",        u"url_ingest",     u"youtube_search",
    u"file_import", u"draft_log",   u"log",        u"map",            u"map_search",
    u"ansi",        u"parallel",
};

}  // namespace

const std::array<BlockType, 22>& allBlockTypes() {
    static const std::array<BlockType, 22> all = [] {
        std::array<BlockType, 22> a{};
        // The cast relies on the enumerators having no explicit values, so they run from 0 to 21.
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<BlockType>(i);
        return a;
    }();
    return all;
}

QString rawValue(BlockType type) {
    const auto i = static_cast<std::size_t>(type);
    // A value outside the enum gives a null string; a negative one becomes huge as size_t and is
    // caught here too.
    if (i >= kNames.size()) return QString();
    return QString::fromUtf16(kNames[i]);
}

std::optional<BlockType> blockTypeFromRaw(QStringView name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // Case counts: "Map" finds nothing, "map" does.
        if (name == QStringView(kNames[i])) return static_cast<BlockType>(i);
    }
    return std::nullopt;
}

const std::set<BlockType> inlineTypes = {
    BlockType::Text, BlockType::Divider, BlockType::LlmReply,
    BlockType::ToolCall, BlockType::Citation, BlockType::Ansi,
};

const std::set<BlockType> artifactTypes = {
    BlockType::Audio,      BlockType::Photo,       BlockType::Video,   BlockType::Drawing,
    BlockType::Transcript, BlockType::Translation, BlockType::Summary, BlockType::Ocr,
    BlockType::UrlIngest,  BlockType::YoutubeSearch, BlockType::FileImport,
};

const std::set<BlockType> logTypes = {BlockType::DraftLog, BlockType::Log};

const std::set<BlockType> locationTypes = {BlockType::Map, BlockType::MapSearch};

const std::set<BlockType> compositeTypes = {BlockType::Parallel};

}  // namespace qn
