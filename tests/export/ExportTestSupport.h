/*
 * Builds the blocks, cards and folder records that export tests pass to the renderers, with a
 * fixed block id and fixed UTC times so that the rendered text can be compared exactly, and loads
 * the expected pages from the source tree.
 */
#pragma once

#include <QDateTime>
#include <QFile>

#include "blocks/Block.h"
#include "export/Exporter.h"
#include "support/TestEnv.h"
#include "support/ReadBack.h"

namespace qn::test {

// A null `text` gives a block with empty data, whereas leaving the argument out gives text data
// holding an empty string. With `withMetadata` false the field is left as Block creates it, which
// is not the same case as an empty map.
inline Block block(BlockType type, std::optional<QString> text = QString(), BlockMetadata metadata = {},
                   bool withMetadata = true) {
    Block b;
    b.id = QStringLiteral("b");
    b.type = type;
    b.data = text ? BlockData::text(*text) : BlockData::empty();
    if (withMetadata) b.metadata = std::move(metadata);
    return b;
}

inline CardRecord card(const QString& id, const QString& title, const QString& folderID = QStringLiteral("root")) {
    CardRecord c;
    c.id = id;
    c.title = title;
    c.folderID = folderID;
    c.createdAt = QDateTime::fromMSecsSinceEpoch(1738314300123, Qt::UTC);  // 2025-01-31T09:05:00.123Z
    c.updatedAt = QDateTime::fromMSecsSinceEpoch(1738400700999, Qt::UTC);  // 2025-02-01T09:05:00.999Z
    return c;
}

inline FolderRecord folder(const QString& id, const QString& name, bool isRoot = false) {
    FolderRecord f;
    f.id = id;
    f.name = name;
    f.isRoot = isRoot;
    return f;
}

inline QString golden(const QString& name) {
    return QString::fromUtf8(readBack(sourcePath(QStringLiteral("tests/export/data/") + name)));
}

}  // namespace qn::test
