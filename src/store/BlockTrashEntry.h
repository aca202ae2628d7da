#pragma once

#include <QDateTime>
#include <QString>

namespace qn {

// One deleted block kept in `block_trash`: blockJSON is a card body holding just that block.
struct BlockTrashEntry {
    QString id;  // the block's id
    QString cardID;
    QString blockJSON;
    QDateTime deletedAt;
};

}  // namespace qn
