#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "blocks/Block.h"
#include "maps/MapTypes.h"
#include "ui/blocks/MapBlockRules.h"

namespace qn::ui {

// One place of a map-search block's result list; a member of another JSON type than
// the stored one counts as absent.
struct MapSearchResult {
    std::optional<QString> name;
    std::optional<QString> address;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> distanceMiles;
    std::optional<QString> phone;

    std::optional<GeoCoordinate> position() const;
    // A marker needs a position and a name text.
    bool hasMarker() const { return position() && name; }
    // "%.1f mi", when the distance is a number.
    std::optional<QString> distanceText() const;
    // The web map link for the place ("ll=…&q=<name>"), when it has a position.
    std::optional<QUrl> link() const;
};

// The stored form of a map-search block, read.
class MapSearchRules {
public:
    // Results shown while collapsed.
    static constexpr int kPreviewCount = 3;

    // The JSON array of result objects in the block's text; empty for no text, text that
    // is not JSON, a top level that is not an array, or an array with any non-object.
    static QList<MapSearchResult> results(const BlockData& data);

    // "query", else "Search" (an empty "query" gives an empty title).
    static QString title(const std::optional<BlockMetadata>& metadata);
    // "near <near>" when "near" is present and not empty.
    static std::optional<QString> nearLine(const std::optional<BlockMetadata>& metadata);
    // "<result_count> results" as written (also "1 results") when present and not empty.
    static std::optional<QString> badge(const std::optional<BlockMetadata>& metadata);

    // "Show all <n> results" / "Show less"; shown only for more than three results.
    static QString toggleText(qsizetype count, bool expanded);
    static bool hasToggle(qsizetype count) { return count > kPreviewCount; }
    static qsizetype shownCount(qsizetype count, bool expanded) {
        return expanded ? count : std::min<qsizetype>(count, kPreviewCount);
    }

    // The camera over the markers; 0,0 with 0.1 by 0.1 degrees when there is none.
    static MapRegion region(const QList<MapSearchResult>& results);
};

}  // namespace qn::ui
