#pragma once

// A notebook holding one selected card with the given blocks, over a central state whose
// map services are a loopback replay server and whose fetches go through `fetchGuard`
// (the real rules unless a test narrows it to its own server's port).

#include "../maps/MapReplay.h"
#include "blocks/Block.h"
#include "ui/UiFixture.h"
#include "app/store/AppStoreOptions.h"

namespace qn::test {

class SelectedCardFixture : public UiFixture {
protected:
    AppStore& startWithCard(const QList<Block>& blocks = {}, const QString& title = QStringLiteral("Notes")) {
        CardRecord c = card(title);
        c.bodyJSON = bodyJSON(blocks);
        cardID = c.id;
        prepareQuiet({c});
        AppStore::Options o = options();
        o.mapSettings = [s = maps.settings()] { return s; };
        o.fetchGuard = fetchGuard;
        store_ = std::make_unique<AppStore>(o);
        waitForCardList(*store_);
        store_->setSelection(SidebarSelection::card(cardID));
        return *store_;
    }

    QList<Block> stored() const { return store_->loadBlocks(cardID).blocks; }

    MapReplay maps;
    FetchGuard fetchGuard;
    QString cardID;
};

}  // namespace qn::test
