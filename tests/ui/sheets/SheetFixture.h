/*
 * Prepares the database, settings and store that a sheet test runs against. startWithCard() comes
 * first: it writes the card, sets the flags, builds the store and selects the card. stored() then
 * reads that card's blocks through the same store, so it needs store_ and cardID.
 */
#pragma once

// A notebook with one selected card, map services and web pages on loopback servers.

#include <QSettings>

#include "../../maps/MapReplay.h"
#include "ui/UiFixture.h"

namespace qn::test {

class SheetFixture : public UiFixture {
protected:
    AppStore& startWithCard(QList<Block> blocks = {}) {
        CardRecord c = card(QStringLiteral("Notes"));
        c.bodyJSON = bodyJSON(blocks);
        cardID = c.id;
        {
            // The inner scope destroys this database object before the store is built.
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

    MapReplay maps;
    QString cardID;
};

}  // namespace qn::test
