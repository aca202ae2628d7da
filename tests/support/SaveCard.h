#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "app/store/AppStore.h"
#include "app/store/CardWriter.h"

namespace qn {

// Writes a card's title and blocks at once through the store's card writer, as another
// part of the program would; returns whether it was written. `merge` turns the stored
// blocks into the list to store.
inline bool saveCardNow(AppStore& store, const QString& id, const QString& title,
                        const std::function<void(QList<Block>&)>& merge) {
    return store.cardWriter()
        .edit(id,
              [&](CardRecord& card, QList<Block>& stored) {
                  card.title = title;
                  merge(stored);
              })
        .has_value();
}

inline bool saveCardNow(AppStore& store, const QString& id, const QString& title, const QList<Block>& blocks) {
    return saveCardNow(store, id, title, [&](QList<Block>& stored) { stored = blocks; });
}

}  // namespace qn
