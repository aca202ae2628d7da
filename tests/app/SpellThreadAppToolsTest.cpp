// The spell tier, thread history and application tools over real tier files and a real
// database.

#include <QDirIterator>
#include <QFile>

#include "ToolServerFixture.h"
#include "spells/Spell.h"
#include "support/ReadBack.h"

namespace qn {
namespace {

using test::ToolServerTest;
using test::toolTime;

// Every file below the test folder except the database, relative paths.
QStringList filesBelow(const QString& root) {
    // Hidden files are included so that leftovers of a write show up. Folders are not listed, so
    // an empty one goes unnoticed.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        // The prefix also drops files that SQLite keeps beside the database, such as
        // db.sqlite-wal. It is matched from the test folder, so a db.sqlite in a subfolder would
        // still be listed.
        if (!rel.startsWith("db.sqlite")) out << rel;
    }
    // QDirIterator promises no order, and the tests compare whole lists.
    out.sort();
    return out;
}

TEST_F(ToolServerTest, ReadTierGivesTheFileOrTheSeedWithoutWriting) {
    const QString seed = tiers_->seedTOML(SpellTier::card("c1"), Spell::defaultModel);
    EXPECT_TRUE(seed.contains("claude-haiku-4-5-20251001"));
    EXPECT_EQ(ok("spell.read_tier", R"({"tier":"card","id":"c1"})"), seed);
    // Reading a tier that has no file gives the seed text but must not create the file.
    EXPECT_TRUE(filesBelow(dir_.path()).isEmpty());

    const QString text = "name = \"Folder spell\"\nmodel = \"openai/gpt-4o\"\nsystem_prompt = \"Be brief.\"\n";
    EXPECT_EQ(ok("spell.write_tier", args({{"tier", "folder"}, {"id", "f1"}, {"toml_text", text}})), "ok");
    // Only the write counts as a mutation; the read before it does not.
    EXPECT_EQ(mutations_.load(), 1);
    EXPECT_EQ(test::readBack(tiers_->filePath(SpellTier::folder("f1"))), text.toUtf8());
    EXPECT_EQ(ok("spell.read_tier", R"({"tier":"folder","id":"f1"})"), text);

    // The root tier is "folder-root": "root", a folder without an id, and any unknown tier
    // text (capitals included) all name it.
    const QString rootText = "model = \"anthropic/claude-x\"\n";
    // No id is given, and none is needed: the text lands in folder-root.toml.
    EXPECT_EQ(ok("spell.write_tier", args({{"tier", "ROOT"}, {"toml_text", rootText}})), "ok");
    EXPECT_EQ(filesBelow(dir_.path()), (QStringList{"data/spells/auto/folder-f1.toml", "data/spells/auto/folder-root.toml"}));
    // folder-f1.toml exists by now and holds other text, so a request that wrongly followed the id
    // f1 would give a different answer. "Folder" with a capital is not the folder tier, and the
    // numeric id in the last case is ignored.
    for (const QByteArray& a : {QByteArray(R"({"tier":"root","id":"f1"})"), QByteArray(R"({"tier":"folder"})"),
                                QByteArray(R"({"tier":"Folder","id":"f1"})"), QByteArray(R"({"tier":"", "id":5})")}) {
        EXPECT_EQ(ok("spell.read_tier", a), rootText) << a.toStdString();
    }
}

TEST_F(ToolServerTest, WriteTierRefusesInvalidTextAndUnusableIds) {
    const QString good = "name = \"Card\"\n";
    ASSERT_EQ(ok("spell.write_tier", args({{"tier", "card"}, {"id", "c1"}, {"toml_text", good}})), "ok");
    // Every call after this one must fail, so the count is compared with this value at the end.
    const int mutationsAfterGood = mutations_.load();

    const MCPToolResult invalid =
        call("spell.write_tier", args({{"tier", "card"}, {"id", "c1"}, {"toml_text", "name = = broken"}}));
    EXPECT_TRUE(invalid.isError);
    EXPECT_TRUE(invalid.content.startsWith("invalid TOML: ")) << invalid.content.toStdString();
    // Something must follow the prefix, so the caller learns what is wrong with the text.
    EXPECT_GT(invalid.content.size(), QStringLiteral("invalid TOML: ").size());
    // The text is checked before anything is written: the earlier good file is still there byte
    // for byte.
    EXPECT_EQ(test::readBack(tiers_->filePath(SpellTier::card("c1"))), good.toUtf8());

    struct Case {
        QByteArray args;
        const char* tool;
    };
    const QString hugeID(100000, 'i');
    // The ids are missing, empty, climb out of the folder, or hold a separator or a null
    // character. The raw strings leave the escapes to the JSON parser, so a\\b arrives with one
    // backslash. Reads are refused like writes, so an id cannot reach other files either way.
    const Case cases[] = {
        {R"({"tier":"card","toml_text":"a = 1"})", "spell.write_tier"},
        {R"({"tier":"card","id":"","toml_text":"a = 1"})", "spell.write_tier"},
        {R"({"tier":"card","id":"../../escape","toml_text":"a = 1"})", "spell.write_tier"},
        {R"({"tier":"folder","id":"..","toml_text":"a = 1"})", "spell.write_tier"},
        {R"({"tier":"folder","id":"a\\b","toml_text":"a = 1"})", "spell.write_tier"},
        {R"({"tier":"card","id":"x\u0000y","toml_text":"a = 1"})", "spell.write_tier"},
        {R"({"tier":"card"})", "spell.read_tier"},
        {R"({"tier":"card","id":"../../../db.sqlite"})", "spell.read_tier"},
        {R"({"tier":"folder","id":"/etc/passwd"})", "spell.read_tier"},
    };
    for (const Case& c : cases) {
        const MCPToolResult r = call(c.tool, c.args);
        EXPECT_TRUE(r.isError) << c.args.toStdString();
        // The message names the tier asked for, which also shows that the id was refused and not
        // the TOML text, valid in each write here.
        EXPECT_TRUE(r.content.startsWith("The card id") || r.content.startsWith("The folder id"))
            << c.args.toStdString() << " -> " << r.content.toStdString();
    }
    // A long but plain id names an ordinary file; nothing lands outside the tier folder.
    const MCPToolResult longID = call("spell.write_tier", args({{"tier", "card"}, {"id", hugeID}, {"toml_text", good}}));
    // This id passes the check on its characters and fails only when the file is made, hence the
    // other message. The file list below shows that the failed save left nothing behind.
    EXPECT_TRUE(longID.isError);  // longer than a file name may be
    EXPECT_TRUE(longID.content.startsWith("could not save the card spell tier: ")) << longID.content.toStdString();
    EXPECT_EQ(filesBelow(dir_.path()), QStringList{"data/spells/auto/card-c1.toml"});
    EXPECT_EQ(mutations_.load(), mutationsAfterGood);
}

TEST_F(ToolServerTest, AvailableToolsListsTheToolsRegisteredBeforeIt) {
    // Tools registered later, such as thread.list_history and the app tools, are missing from the
    // answer, and so is this tool itself. Registering another tool before it changes this text, as
    // does moving one across it.
    const QString expected =
        "card.append_ansi\ncard.append_text\ncard.create\ncard.delete\ncard.delete_block\ncard.list_blocks\n"
        "card.list_recent\ncard.move_to_folder\ncard.read\ncard.update_text\ncard.update_title\nfolder.create\n"
        "folder.delete\nfolder.list_tree\nfolder.rename\nnotebook.search\nnotebook.stats\nspell.read_tier\n"
        "spell.write_tier";
    EXPECT_EQ(ok("spell.available_tools"), expected);
}

TEST_F(ToolServerTest, HistoryGivesTheLastTurnsOldestFirst) {
    local_ = true;
    putCard("c1");
    const ThreadRecord thread = db_->fetchOrCreateThread("c1");
    const QString roles[] = {"user", "assistant", "tool", "action_result"};
    // 250 turns are more than the largest answer of 200. They lie one second apart with the roles
    // in rotation, so each position has its own body and time.
    for (int i = 0; i < 250; ++i) {
        db_->insertTurn(TurnRecord{QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), thread.id, roles[i % 4],
                                   QStringLiteral("body %1").arg(i), std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, toolTime(1000LL * i)});
    }
    struct Case {
        QByteArray extra;
        int count;
    };
    // Without a limit 20 turns come back. 500 is cut to 200 and 0 is raised to 1, while a limit
    // sent as a string is ignored and gives 20 again.
    const Case cases[] = {{"", 20}, {R"(,"limit":500)", 200}, {R"(,"limit":3)", 3}, {R"(,"limit":0)", 1},
                          {R"(,"limit":"3")", 20}};
    for (const Case& c : cases) {
        const QJsonArray list = array(ok("thread.list_history", R"({"card_id":"c1")" + c.extra + "}"));
        ASSERT_EQ(list.size(), c.count) << c.extra.toStdString();
        // With limit 3 the first turn is 250 - 3 = 247, whose role is roles[247 % 4],
        // "action_result". The whole object is compared, so a further field in the answer would
        // fail the test.
        const int first = 250 - c.count;
        EXPECT_EQ(list.first().toObject(),
                  (QJsonObject{{"role", roles[first % 4]},
                               {"body", QStringLiteral("body %1").arg(first)},
                               {"created_at", toolTime(1000LL * first).toString(Qt::ISODate)}}));
        EXPECT_EQ(list.last().toObject().value("body"), "body 249");
    }

    // A card without a thread gets an empty one; an unknown card gets none.
    putCard("c2");
    EXPECT_EQ(ok("thread.list_history", R"({"card_id":"c2"})"), "[]");
    // Reading the history of c2 added its thread row beside that of c1. The unknown card below
    // must not add a third.
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM threads"), 2);
    EXPECT_EQ(call("thread.list_history", R"({"card_id":"ghost"})"), (MCPToolResult{"card not found: ghost", true}));
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM threads"), 2);
}

TEST_F(ToolServerTest, ActiveCardReportsSelectionAndWithholdsPrivateFolders) {
    putFolder("f1", "Work");
    putFolder("secret", "Secret", "root", true);
    putCard("c1", {}, "f1");
    putCard("p1", {}, "secret");
    struct Case {
        std::optional<QString> card;
        std::optional<QString> folder;
        bool local;
        QJsonObject expected;
    };
    // A selected folder is reported as given, even "other", which was never created. Without one,
    // the card's own folder is filled in. For the private card p1 a remote backend gets an error
    // and no looked-up folder, while a local one gets the folder. The unknown card "ghost" is
    // reported without a folder or an error.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, {}},
        {"c1", std::nullopt, false, {{"card_id", "c1"}, {"folder_id", "f1"}}},
        {"c1", "other", false, {{"card_id", "c1"}, {"folder_id", "other"}}},
        {std::nullopt, "f1", false, {{"folder_id", "f1"}}},
        {"ghost", std::nullopt, false, {{"card_id", "ghost"}}},
        {"p1", std::nullopt, false, {{"card_id", "p1"}, {"error", "private-card-cloud-blocked"}}},
        {"p1", "secret", false, {{"card_id", "p1"}, {"error", "private-card-cloud-blocked"}, {"folder_id", "secret"}}},
        {"p1", std::nullopt, true, {{"card_id", "p1"}, {"folder_id", "secret"}}},
    };
    for (const Case& c : cases) {
        setActive(c.card, c.folder);
        local_ = c.local;
        const QString text = ok("app.get_active_card");
        EXPECT_EQ(object(text), c.expected) << text.toStdString();
        // Values that are not known are left out and not sent as null.
        EXPECT_FALSE(text.contains("null"));
    }
    // local_ is still true from the last case, so this checks the empty selection for a local
    // backend; the first case did so for a remote one.
    setActive(std::nullopt, std::nullopt);
    EXPECT_EQ(ok("app.get_active_card"), "{}");
}

TEST_F(ToolServerTest, SelectAndNotifyReachTheApplication) {
    putCard("c1");
    putCard("gone");
    // The row of a softly deleted card stays in the database, yet the answer must be the same as
    // for a card that never existed.
    db_->softDeleteCard("gone", toolTime(1));
    EXPECT_EQ(ok("app.select_card", R"({"card_id":"c1"})"), "ok");
    EXPECT_EQ(call("app.select_card", R"({"card_id":"gone"})"), (MCPToolResult{"card not found: gone", true}));
    EXPECT_EQ(call("app.select_card", R"({"card_id":"ghost"})"), (MCPToolResult{"card not found: ghost", true}));
    // The refused calls did not reach the application.
    EXPECT_EQ(selected(), QStringList{"c1"});

    EXPECT_EQ(ok("app.notify", R"({"text":"Saved 3 cards"})"), "ok");
    EXPECT_EQ(ok("app.notify", R"({"text":""})"), "ok");
    // An empty text is passed on like any other.
    EXPECT_EQ(notified(), (QStringList{"Saved 3 cards", ""}));
    EXPECT_EQ(mutations_.load(), 0);
}

// A registry built without callbacks treats the backend as remote and announces nothing.
TEST_F(ToolServerTest, EmptyCallbacksAreSafe) {
    putFolder("secret", "Secret", "root", true);
    putCard("p1", {}, "secret");
    // This replaces the fixture's server, so the calls below run with no callback set.
    server_ = AppMCPServer::build(db_, *tiers_, AppMCPCallbacks{});
    // With nothing to say that the backend is local, the private card is withheld.
    EXPECT_EQ(object(ok("card.read", R"({"id":"p1"})")).value("error"), "private-card-cloud-blocked");
    EXPECT_EQ(ok("app.get_active_card"), "{}");
    // Selecting and notifying still answer "ok" although no callback is there to receive them.
    EXPECT_EQ(ok("app.select_card", R"({"card_id":"p1"})"), "ok");
    EXPECT_EQ(ok("app.notify", R"({"text":"hi"})"), "ok");
    const QString id = object(ok("card.create")).value("id").toString();
    // A card created without arguments goes into the root folder.
    EXPECT_EQ(card(id).folderID, "root");
}

}  // namespace
}  // namespace qn
