#pragma once

// For the map and log views: the selected-card notebook with an empty tile cache and map block makers.

#include <QDir>

#include "maps/TileCache.h"
#include "ui/SelectedCardFixture.h"

namespace qn::test {

class MapLogFixture : public SelectedCardFixture {
protected:
    void SetUp() override {
        SelectedCardFixture::SetUp();
        // Every test starts with an empty tile cache.
        QDir(TileCache::defaultDirectory()).removeRecursively();
    }

    AppStore& startWith(const QList<Block>& blocks) { return startWithCard(blocks, QStringLiteral("Trip")); }

    static Block mapBlock(const QString& id, BlockMetadata meta) {
        return Block{id, BlockType::Map, BlockData::empty(), std::nullopt, std::move(meta)};
    }
    static BlockMetadata routeMeta(double oLat, double oLon, double dLat, double dLon) {
        return BlockMetadata{{"origin_lat", QString::number(oLat, 'f', 4)}, {"origin_lon", QString::number(oLon, 'f', 4)},
                             {"dest_lat", QString::number(dLat, 'f', 4)},   {"dest_lon", QString::number(dLon, 'f', 4)},
                             {"origin_address", "Home"},                     {"dest_address", "Work"},
                             {"route_mode", "driving"}};
    }
};

}  // namespace qn::test
