#include <gtest/gtest.h>

#include <QHash>
#include <QList>
#include <QString>

#include "store/SlotsByID.h"

namespace qn {
namespace {

// The table against a QHash over the same list, through enough entries to grow it many
// times, with removals leaving marks that later inserts reuse and growth clears.
TEST(SlotsByID, AgreesWithAHashThroughGrowthRemovalAndReuse) {
    QList<QString> ids;  // the list indexed: an emptied slot holds ""
    const auto idAt = [&](int slot) -> const QString& { return ids[slot]; };
    SlotsByID table;
    QHash<QString, int> expected;
    const auto add = [&](const QString& id) {
        ids.append(id);
        table.insert(id, int(ids.size() - 1), idAt);
        expected.insert(id, int(ids.size() - 1));
    };
    const auto drop = [&](const QString& id) {
        table.remove(id, idAt);
        ids[expected.take(id)].clear();
    };
    for (int i = 0; i < 5000; ++i) add(QStringLiteral("card-%1").arg(i));
    for (int i = 0; i < 5000; i += 3) drop(QStringLiteral("card-%1").arg(i));
    for (int i = 0; i < 5000; i += 6) add(QStringLiteral("card-%1").arg(i));  // back, in new slots
    for (int i = 5000; i < 9000; ++i) add(QStringLiteral("card-%1").arg(i));
    drop(QStringLiteral("never-there"));  // nothing happens

    EXPECT_EQ(table.size(), expected.size());
    for (int i = 0; i < 9500; ++i) {
        const QString id = QStringLiteral("card-%1").arg(i);
        EXPECT_EQ(table.find(id, idAt), expected.value(id, -1)) << id.toStdString();
    }
    EXPECT_EQ(table.find(QString(), idAt), -1);  // an emptied slot is never found
}

TEST(SlotsByID, EmptyTableFindsNothingAndReserveKeepsEntries) {
    QList<QString> ids{QStringLiteral("a"), QStringLiteral("b")};
    const auto idAt = [&](int slot) -> const QString& { return ids[slot]; };
    SlotsByID table;
    EXPECT_EQ(table.find(QStringLiteral("a"), idAt), -1);
    table.remove(QStringLiteral("a"), idAt);
    table.insert(QStringLiteral("a"), 0, idAt);
    table.insert(QStringLiteral("b"), 1, idAt);
    table.reserve(1000, idAt);
    EXPECT_EQ(table.find(QStringLiteral("a"), idAt), 0);
    EXPECT_EQ(table.find(QStringLiteral("b"), idAt), 1);
    EXPECT_EQ(table.size(), 2);
}

}  // namespace
}  // namespace qn
