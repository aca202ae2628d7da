#pragma once

// Card and folder records as the store and service tests make them.

#include <QDateTime>
#include <QString>

#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "store/CardRecord.h"
#include "store/FolderRecord.h"

namespace qn::test {

struct TestRecords {
    // A card with an empty body, created and updated the given milliseconds after a fixed moment.
    static CardRecord card(const QString& title, const QString& folder = QStringLiteral("root"), qint64 createdMs = 0,
                           qint64 updatedMs = 0) {
        CardRecord c;
        c.id = ULID::generate();
        c.folderID = folder;
        c.title = title;
        c.bodyJSON = QStringLiteral("[]");
        c.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + createdMs, Qt::UTC);
        c.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + updatedMs, Qt::UTC);
        return c;
    }

    static FolderRecord folder(const QString& id, const QString& name) {
        FolderRecord f;
        f.id = id;
        f.name = name;
        f.createdAt = Clock::now();
        f.updatedAt = f.createdAt;
        return f;
    }
};

}  // namespace qn::test
