// The folder and notebook tools over a real database.

#include "ToolServerFixture.h"

namespace qn {
namespace {

using test::ToolServerTest;
using test::toolTime;

// Calls the folder and notebook tools by name with JSON arguments, then compares both the reply
// and the rows left in the database. Tests seed folders and cards through the fixture's helpers
// and trash some of them directly in the database, so that live and deleted rows stand side by
// side. The counter mutations_ goes up by one for a successful create, rename or delete and stays
// put when a call is refused. This helper indexes a returned list by id, so entries can be checked
// whatever their position; of entries with the same id the last one wins.
QMap<QString, QJsonObject> byID(const QJsonArray& list) {
    QMap<QString, QJsonObject> out;
    for (const QJsonValue& v : list) out.insert(v.toObject().value("id").toString(), v.toObject());
    return out;
}

TEST_F(ToolServerTest, ListTreeGivesDepthsInNameOrderWithoutTheRoot) {
    // The root counts as a level although it is not listed: beta lies under it at depth 1 and
    // alpha under beta at depth 2, while gamma, with no parent, is at 0.
    putFolder("beta", "Beta", "root");
    putFolder("alpha", "Alpha", "beta");
    putFolder("gamma", "Gamma");
    putFolder("gone", "Gone", "root");
    putFolder("orphan", "Orphan", "gone");
    db_->softDeleteFolder("gone", toolTime(1));
    // A parent chain that loops still ends.
    putFolder("loopA", "LoopA", "loopB");
    putFolder("loopB", "LoopB", "loopA");

    const QJsonArray list = array(ok("folder.list_tree"));
    QStringList names;
    for (const QJsonValue& v : list) names << v.toObject().value("name").toString();
    // The order is by name across the whole list, not parent before child: Alpha comes ahead of
    // its parent Beta.
    EXPECT_EQ(names, (QStringList{"Alpha", "Beta", "Gamma", "LoopA", "LoopB", "Orphan"}));
    const auto f = byID(list);
    EXPECT_EQ(f["alpha"], (QJsonObject{{"id", "alpha"}, {"name", "Alpha"}, {"depth", 2}, {"parent_id", "beta"}}));
    EXPECT_EQ(f["beta"].value("depth"), 1);
    // The whole object is compared, so a folder without a parent must have no parent_id key at
    // all.
    EXPECT_EQ(f["gamma"], (QJsonObject{{"id", "gamma"}, {"name", "Gamma"}, {"depth", 0}}));
    // The trashed parent is still named in parent_id but adds no depth.
    EXPECT_EQ(f["orphan"], (QJsonObject{{"id", "orphan"}, {"name", "Orphan"}, {"depth", 0}, {"parent_id", "gone"}}));
    // Just an upper bound, as the loop may be cut at either folder.
    EXPECT_LE(f["loopA"].value("depth").toInt(), 1);
    EXPECT_LE(f["loopB"].value("depth").toInt(), 1);
}

TEST_F(ToolServerTest, CreateAndRenameFolders) {
    putFolder("f1", "Work");
    putFolder("old", "Old");
    db_->softDeleteFolder("old", toolTime(1));

    // A parent_id that is not a string is treated as absent, so the folder is made without a
    // parent.
    const QString top = object(ok("folder.create", R"({"name":"Top","parent_id":7})")).value("id").toString();
    // The length of a ULID in text form.
    EXPECT_EQ(top.size(), 26);
    auto made = db_->fetchFolder(top);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "Top");
    EXPECT_FALSE(made->parentID);
    EXPECT_FALSE(made->isRoot || made->isPrivate || made->icon || made->defaultSpellName || made->deletedAt);

    // An empty name is accepted.
    const QString child = object(ok("folder.create", R"({"name":"","parent_id":"f1"})")).value("id").toString();
    EXPECT_EQ(db_->fetchFolder(child)->parentID, QStringLiteral("f1"));
    EXPECT_EQ(object(ok("folder.create", R"({"name":"Under root","parent_id":"root"})")).size(), 1);
    EXPECT_EQ(mutations_.load(), 3);

    // Counts trashed rows too, so any row left behind by a refused create would show.
    const qint64 count = rawCount("SELECT COUNT(*) FROM folders");
    // An empty string is looked up like any other id and refused, unlike the number 7 above.
    for (const char* parent : {"nowhere", "old", ""}) {
        EXPECT_EQ(call("folder.create", args({{"name", "X"}, {"parent_id", parent}})),
                  (MCPToolResult{QStringLiteral("folder not found: ") + parent, true}));
    }
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders"), count);

    EXPECT_EQ(ok("folder.rename", R"({"folder_id":"f1","name":"Job"})"), "ok");
    EXPECT_EQ(db_->fetchFolder("f1")->name, "Job");
    for (const char* id : {"nowhere", "old"}) {
        EXPECT_EQ(call("folder.rename", args({{"folder_id", id}, {"name", "N"}})),
                  (MCPToolResult{QStringLiteral("folder not found: ") + id, true}));
    }
    EXPECT_EQ(db_->fetchFolder("old")->name, "Old");
    // Three creates and one rename; the refused calls add nothing.
    EXPECT_EQ(mutations_.load(), 4);
}

TEST_F(ToolServerTest, DeleteFolderMovesItsCardsToRootAndTrashesIt) {
    putFolder("f1", "Work");
    putFolder("sub", "Sub", "f1");
    putCard("a", {textBlock("b1", "one")}, "f1", "A", 1);
    putCard("b", {textBlock("b2", "two")}, "f1", "B", 2);
    putCard("s", {}, "sub", "S", 3);

    EXPECT_EQ(ok("folder.delete", R"({"folder_id":"f1"})"), "ok");
    // One change for the whole call, although two cards moved as well.
    EXPECT_EQ(mutations_.load(), 1);
    for (const char* id : {"a", "b"}) {
        const CardRecord c = card(id);
        EXPECT_EQ(c.folderID, "root") << id;
        // The cards were seeded with times 1 and 2, so a value past 10 shows that the move stamped
        // them anew.
        EXPECT_GT(c.updatedAt, toolTime(10)) << id;
        EXPECT_EQ(blocks(c.bodyJSON).size(), 1) << id;
    }
    EXPECT_TRUE(db_->fetchFolder("f1")->deletedAt.has_value());
    // Deletion does not cascade: the subfolder stays live, and its card keeps both folder and
    // time.
    EXPECT_FALSE(db_->fetchFolder("sub")->deletedAt.has_value());
    EXPECT_EQ(card("s").folderID, "sub");
    EXPECT_EQ(card("s").updatedAt, toolTime(3));

    // Already trashed, unknown and root folders are refused.
    EXPECT_EQ(call("folder.delete", R"({"folder_id":"f1"})"), (MCPToolResult{"folder not found: f1", true}));
    EXPECT_EQ(call("folder.delete", R"({"folder_id":"nowhere"})"), (MCPToolResult{"folder not found: nowhere", true}));
    EXPECT_EQ(call("folder.delete", R"({"folder_id":"root"})"),
              (MCPToolResult{"the root folder cannot be deleted", true}));
    EXPECT_FALSE(db_->fetchFolder("root")->deletedAt.has_value());
    EXPECT_EQ(mutations_.load(), 1);
}

TEST_F(ToolServerTest, DeleteFolderWithAnUnreadableCardChangesNothing) {
    putFolder("f1", "Work");
    putCard("good", {textBlock("b1", "one")}, "f1", "Good", 5);
    // The array is never closed, so the body does not parse. The card is put into f1 by the update
    // below.
    CardRecord broken = putRawCard("broken", "[1,2");
    broken.folderID = "f1";
    db_->updateCard(broken);
    // Taken after the seeding, so the later comparison covers the whole record.
    const CardRecord goodBefore = card("good");

    const MCPToolResult r = call("folder.delete", R"({"folder_id":"f1"})");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.content, "the blocks of card broken in folder f1 cannot be read; nothing was changed");
    // Guards against a partial move, where the readable card has already left the folder when the
    // broken one is met.
    EXPECT_EQ(card("good"), goodBefore);
    EXPECT_EQ(card("broken").folderID, "f1");
    EXPECT_FALSE(db_->fetchFolder("f1")->deletedAt.has_value());
    EXPECT_EQ(mutations_.load(), 0);
}

TEST_F(ToolServerTest, SearchFindsLiveCardsWithSnippets) {
    local_ = false;
    putFolder("secret", "Secret", "root", true);
    // The 239 letters and the flag make 240 visible characters, but the flag alone takes four
    // UTF-16 units. The expected snippet ends right after it, so the cut must not split the flag.
    const QString longBody = QString(239, 'w') + QStringLiteral("🇫🇷") + QStringLiteral(" marmalade tail");
    putCard("long", {textBlock("b1", longBody)}, "root", "Jam", 30);
    putCard("short", {textBlock("b2", "marmalade on toast")}, "root", "Breakfast", 20);
    putCard("hidden", {textBlock("b3", "marmalade secret")}, "secret", "Hidden", 40);
    putCard("trashed", {textBlock("b4", "marmalade old")}, "root", "Old", 50);
    db_->softDeleteCard("trashed", toolTime(60));

    // A missing, empty or non-string query gives an empty list, not an error.
    for (const QByteArray& a : {QByteArray("{}"), QByteArray(R"({"query":""})"), QByteArray(R"({"query":5})")}) {
        EXPECT_EQ(call("notebook.search", a), (MCPToolResult{"[]", false})) << a.toStdString();
    }
    const QJsonArray hits = array(ok("notebook.search", R"({"query":"marmalade"})"));
    // Four cards contain the word; the trashed one and the one in the folder secret are left out.
    ASSERT_EQ(hits.size(), 2);
    // The snippet is the start of the body, not the text around the match: the word searched for
    // is not in it.
    EXPECT_EQ(hits.at(0).toObject(), (QJsonObject{{"id", "long"},
                                                  {"title", "Jam"},
                                                  {"snippet", QString(239, 'w') + QStringLiteral("🇫🇷")}}));
    EXPECT_EQ(hits.at(1).toObject(),
              (QJsonObject{{"id", "short"}, {"title", "Breakfast"}, {"snippet", "marmalade on toast"}}));
    // An unclosed quote and search operators must be taken as plain text, not fail as broken query
    // syntax.
    EXPECT_EQ(array(ok("notebook.search", R"({"query":"\"unbalanced AND OR ("})")), QJsonArray());
    EXPECT_EQ(array(ok("notebook.search", args({{"query", QString(200000, 'm')}}))), QJsonArray());
}

TEST_F(ToolServerTest, StatsCountLiveRows) {
    putFolder("f1", "One");
    putFolder("f2", "Two");
    db_->softDeleteFolder("f2", toolTime(1));
    putCard("a");
    putCard("b");
    putCard("c");
    db_->softDeleteCard("c", toolTime(1));
    // Three cards less one trashed, and two folders less one trashed. The root folder is not
    // counted.
    EXPECT_EQ(object(ok("notebook.stats")), (QJsonObject{{"cards", 2}, {"folders", 1}, {"artifacts", 0}}));
}

}  // namespace
}  // namespace qn
