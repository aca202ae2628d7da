#pragma once

// For the map and log views: a notebook holding one selected card with the given blocks, over a central state whose
// map services are a loopback replay server and whose fetches may reach loopback pages.

#include <QDir>
#include <QSettings>

#include "../../maps/MapReplay.h"
#include "blocks/Block.h"
#include "maps/TileCache.h"
#include "ui/UiFixture.h"

namespace qn::test {

class MapLogFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // Every test starts with an empty tile cache.
        QDir(TileCache::defaultDirectory()).removeRecursively();
    }

    AppStore& startWith(const QList<Block>& blocks) {
        CardRecord c = card(QStringLiteral("Trip"));
        c.bodyJSON = bodyJSON(blocks);
        cardID = c.id;
        {
            AppDatabase db(dbPath());
            db.insertCard(c);
        }
        QSettings settings;
        settings.setValue("demo_db_seeded", true);
        for (int v = 2; v <= 14; ++v) settings.setValue(QStringLiteral("demo_db_seeded_v%1").arg(v), true);
        settings.setValue("welcome_card_shown", true);
        AppStore::Options o = options();
        o.mapSettings = [s = maps.settings()] { return s; };
        o.permitLoopbackFetch = true;
        store_ = std::make_unique<AppStore>(o);
        store_->setSelection(SidebarSelection::card(cardID));
        return *store_;
    }

    QList<Block> stored() const { return store_->loadBlocks(cardID).blocks; }

    static Block mapBlock(const QString& id, BlockMetadata meta) {
        return Block{id, BlockType::Map, BlockData::empty(), std::nullopt, std::move(meta)};
    }
    static BlockMetadata routeMeta(double oLat, double oLon, double dLat, double dLon) {
        return BlockMetadata{{"origin_lat", QString::number(oLat, 'f', 4)}, {"origin_lon", QString::number(oLon, 'f', 4)},
                             {"dest_lat", QString::number(dLat, 'f', 4)},   {"dest_lon", QString::number(dLon, 'f', 4)},
                             {"origin_address", "Home"},                     {"dest_address", "Work"},
                             {"route_mode", "driving"}};
    }

    MapReplay maps;
    QString cardID;
};

}  // namespace qn::test
