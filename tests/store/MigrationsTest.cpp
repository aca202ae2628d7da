// Opening, the schema steps and the schema they leave: fresh files, files of every earlier
// version, failed steps and files that are not databases.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QRegularExpression>

#include "StoreTestSupport.h"
#include "store/Migrations.h"
#include "store/StoredDate.h"

namespace qn::test {
namespace {

// Builds database files in a chosen state, opens them through AppDatabase and compares the ledger
// of applied steps, the schema and the surviving rows. The list of step names is the shared
// reference: a position in it stands for a file version, and a fully upgraded file must have
// exactly these names in this order. Some tests stop the migrator at an earlier step and fill the
// old tables by hand, others make a step fail, wait for a lock or meet a file that is no database.
// The last group changes cards and folders and watches the search index follow through the
// triggers.
const QStringList kSteps = {"v1_create_tables", "v2_add_fts",       "v3_add_system_prompts", "v4_linux_parity",
                            "v5_block_trash",   "v6_turn_model_id", "v7_private_flag",
                            "v8_list_indexes",  "v9_private_folder_indexes", "v10_guide_marks", "v11_card_changes",
                            "v12_card_change_ids"};

// "name|declared type|notnull|default|pk" for each column, in order.
QStringList columns(sql::Connection& db, const QString& table) {
    QStringList out;
    sql::Statement s = db.prepare(("PRAGMA table_info(" + table + ")").toStdString());
    while (s.step()) {
        // Column 0 of table_info, the position, is left out because the order of the list already
        // shows it. A column without a default gets "-", while a default of empty text appears as
        // '' with its quotes, so the two stay apart.
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(s.columnText(1), s.columnText(2))
                   .arg(s.columnInt64(3))
                   .arg(s.isNull(4) ? QStringLiteral("-") : s.columnText(4))
                   .arg(s.columnInt64(5));
    }
    return out;
}

// The full SQL text of each object is included, so two files compare equal only if their
// definitions match to the letter. Sorting by type and name keeps the order of creation out of it.
QStringList schemaObjects(sql::Connection& db) {
    QStringList out;
    sql::Statement s = db.prepare(
        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name");
    while (s.step()) out << s.columnText(0) + "|" + s.columnText(1) + "|" + s.columnText(2) + "|" + s.columnText(3);
    return out;
}

// Builds a file at the version reached by the first `steps` steps.
void buildAtVersion(const QString& path, int steps) {
    sql::Connection db(path);
    // The migrator stops after the named step, and the list counts from 0: three steps end at
    // kSteps[2], "v3_add_system_prompts". With 0 no step runs at all.
    if (steps > 0) appMigrator().migrate(db, kSteps[steps - 1]);
}

// No database is opened here. Each test gets an empty directory and a path in it, and decides
// itself what lies there before AppDatabase sees it.
class MigrationsTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = dir_.filePath("db.sqlite"); }
    QTemporaryDir dir_;
    QString path_;
};

TEST_F(MigrationsTest, AFreshFileGetsEveryStepAndTheSchemaExactly) {
    { AppDatabase db(path_); }
    sql::Connection c(path_);
    EXPECT_EQ(sql::Migrator::appliedIdentifiers(c), kSteps);
    // WAL mode is recorded in the file itself, so this second connection sees the mode that the
    // first one set.
    EXPECT_EQ(c.queryText("PRAGMA journal_mode"), QStringLiteral("wal"));

    // The lists are compared in order, so a step that rebuilds a table with its columns in another
    // order fails here, even if names and types agree.
    EXPECT_EQ(columns(c, "cards"),
              QStringList({"id|TEXT|1|-|1", "folder_id|TEXT|1|-|0", "title|TEXT|1|-|0", "body_json|TEXT|1|'[]'|0",
                           "body_text|TEXT|1|''|0", "created_at|DATETIME|1|-|0", "updated_at|DATETIME|1|-|0",
                           "is_favorite|BOOLEAN|1|0|0", "deleted_at|DATETIME|0|-|0", "system_prompt|TEXT|1|''|0",
                           "spell_name|TEXT|0|-|0", "card_date|TEXT|0|-|0", "is_private|INTEGER|1|0|0"}));
    EXPECT_EQ(columns(c, "folders"),
              QStringList({"id|TEXT|1|-|1", "parent_id|TEXT|0|-|0", "name|TEXT|1|-|0", "icon|TEXT|0|-|0",
                           "is_root|BOOLEAN|1|0|0", "created_at|DATETIME|1|-|0", "updated_at|DATETIME|1|-|0",
                           "deleted_at|DATETIME|0|-|0", "system_prompt|TEXT|1|''|0", "default_spell_name|TEXT|0|-|0",
                           "is_private|INTEGER|1|0|0"}));
    EXPECT_EQ(columns(c, "artifacts"),
              QStringList({"id|TEXT|1|-|1", "card_id|TEXT|1|-|0", "kind|TEXT|1|-|0", "filename|TEXT|1|-|0",
                           "blob_path|TEXT|1|-|0", "mime_type|TEXT|1|-|0", "size_bytes|INTEGER|1|-|0",
                           "sha256|TEXT|1|-|0", "source_artifact_id|TEXT|0|-|0", "duration_s|DOUBLE|0|-|0",
                           "width|INTEGER|0|-|0", "height|INTEGER|0|-|0", "text_cache|TEXT|0|-|0",
                           "metadata_json|TEXT|0|-|0", "created_at|DATETIME|1|-|0", "deleted_at|DATETIME|0|-|0"}));
    // The id has 0 for notnull although it is the primary key: SQLite does not derive NOT NULL
    // from a text primary key, so the definition has to say it, as that of cards does.
    EXPECT_EQ(columns(c, "threads"),
              QStringList({"id|TEXT|0|-|1", "card_id|TEXT|0|-|0", "folder_id|TEXT|0|-|0", "title|TEXT|0|-|0",
                           "created_at|DATETIME|1|-|0", "updated_at|DATETIME|1|-|0"}));
    EXPECT_EQ(columns(c, "turns"),
              QStringList({"id|TEXT|1|-|1", "thread_id|TEXT|1|-|0", "role|TEXT|1|-|0", "body|TEXT|1|-|0",
                           "tool_use_id|TEXT|0|-|0", "created_at|DATETIME|1|-|0", "tool_call_id|TEXT|0|-|0",
                           "tool_calls_json|TEXT|0|-|0", "run_id|TEXT|0|-|0", "model_id|TEXT|0|-|0"}));
    EXPECT_EQ(columns(c, "runs"),
              QStringList({"id|TEXT|0|-|1", "thread_id|TEXT|0|-|0", "status|TEXT|1|-|0", "model|TEXT|0|-|0",
                           "input_tokens|INTEGER|1|0|0", "output_tokens|INTEGER|1|0|0",
                           "cache_read_input_tokens|INTEGER|1|0|0", "cache_creation_input_tokens|INTEGER|1|0|0",
                           "cost_usd|REAL|0|-|0", "error_message|TEXT|0|-|0", "created_at|DATETIME|1|-|0",
                           "updated_at|DATETIME|1|-|0"}));
    EXPECT_EQ(columns(c, "guide_marks"), QStringList({"version|INTEGER|1|-|1"}));
    // The default time has a "T" and a "Z", unlike the stored times with a space seen elsewhere in
    // these tests. Whatever reads this column has to accept this form.
    EXPECT_EQ(columns(c, "block_trash"),
              QStringList({"id|TEXT|1|-|1", "card_id|TEXT|1|-|0", "block_json|TEXT|1|-|0",
                           "deleted_at|DATETIME|1|strftime('%Y-%m-%dT%H:%M:%fZ','now')|0"}));

    // Nothing beyond the tables, the full-text table (with its shadow tables), the list
    // indexes and the triggers.
    QStringList names;
    // In LIKE the last underscore stands for any one character, so the pattern drops the shadow
    // tables but keeps cards_fts itself. The triggers stay too, since their names begin with two
    // underscores.
    sql::Statement s = c.prepare(
        "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' "
        "AND name NOT LIKE 'cards_fts_%' ORDER BY type, name");
    while (s.step()) names << s.columnText(0);
    EXPECT_EQ(names, QStringList({"index block_trash_by_deletion", "index cards_live_by_created",
                                  "index cards_live_by_favorite", "index cards_live_by_folder",
                                  "index cards_live_by_title", "index cards_live_by_updated",
                                  "index cards_trashed_by_deletion", "index folders_by_parent",
                                  "index folders_live_by_name", "index folders_private",
                                  "index threads_by_card", "index turns_by_thread", "table artifacts", "table block_trash",
                                  "table card_changes", "table cards", "table cards_fts",
                                  "table folders", "table guide_marks", "table qn_migrations", "table runs", "table threads", "table turns",
                                  "trigger __cards_fts_ad", "trigger __cards_fts_ai", "trigger __cards_fts_au",
                                  "trigger card_changes_ad", "trigger card_changes_ai", "trigger card_changes_au"}));
    // With content='cards' the index keeps no copy of the text and reads it from cards by rowid.
    // SQLite does not keep the two in step by itself, which is why the triggers are needed.
    EXPECT_EQ(c.queryText("SELECT sql FROM sqlite_master WHERE name = 'cards_fts'"),
              QStringLiteral("CREATE VIRTUAL TABLE cards_fts USING fts5(title, body_text, content='cards')"));
    // A card is indexed only if neither it nor its direct folder is private. A folder_id without a
    // matching folder yields NULL, which COALESCE turns into 0, so such a card is indexed.
    EXPECT_EQ(c.queryText("SELECT sql FROM sqlite_master WHERE name = '__cards_fts_ai'"),
              QStringLiteral("CREATE TRIGGER __cards_fts_ai AFTER INSERT ON cards BEGIN\n"
                             "        INSERT INTO cards_fts(rowid, title, body_text)\n"
                             "            SELECT NEW.rowid, NEW.title, NEW.body_text\n"
                             "            WHERE NEW.is_private = 0\n"
                             "              AND COALESCE((SELECT is_private FROM folders WHERE id = NEW.folder_id), 0) = 0;\n"
                             "    END"));
    // FTS5 needs the old title and text to take an entry out, because it keeps no copy of them.
    // The condition mirrors the one on insert: asking it to remove an entry that was never added
    // would damage the index.
    EXPECT_EQ(c.queryText("SELECT sql FROM sqlite_master WHERE name = '__cards_fts_ad'"),
              QStringLiteral("CREATE TRIGGER __cards_fts_ad AFTER DELETE ON cards BEGIN\n"
                             "        INSERT INTO cards_fts(cards_fts, rowid, title, body_text)\n"
                             "            SELECT 'delete', OLD.rowid, OLD.title, OLD.body_text\n"
                             "            WHERE OLD.is_private = 0\n"
                             "              AND COALESCE((SELECT is_private FROM folders WHERE id = OLD.folder_id), 0) = 0;\n"
                             "    END"));
}

// Every ordered listing walks an index: none sorts the table (a temporary B-tree) or
// scans it whole, so a list of 20 rows costs the same in a notebook of any size.
TEST_F(MigrationsTest, OrderedListingsWalkAnIndex) {
    { AppDatabase db(path_); }
    sql::Connection c(path_);
    const char* listings[] = {
        "SELECT id FROM cards WHERE deleted_at IS NULL ORDER BY updated_at DESC LIMIT 20",
        "SELECT id FROM cards WHERE deleted_at IS NULL ORDER BY created_at DESC",
        "SELECT id FROM cards WHERE deleted_at IS NULL ORDER BY title ASC",
        "SELECT id FROM cards WHERE deleted_at IS NULL ORDER BY is_favorite DESC, updated_at DESC",
        "SELECT id FROM cards WHERE folder_id = 'f' AND deleted_at IS NULL ORDER BY updated_at DESC",
        "SELECT id FROM cards WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC",
        "SELECT id FROM folders WHERE deleted_at IS NULL ORDER BY name ASC",
        "SELECT id FROM turns WHERE thread_id = 't' ORDER BY created_at ASC",
        "SELECT id FROM block_trash ORDER BY deleted_at DESC",
        "SELECT id FROM threads WHERE card_id = 'c' LIMIT 1",
        // The private-folder check of the agent's listings: where it starts and each step down.
        "SELECT id FROM folders WHERE is_private <> 0",
        "SELECT id FROM folders WHERE parent_id = 'f'",
    };
    for (const char* listing : listings) {
        SCOPED_TRACE(listing);
        // EXPLAIN QUERY PLAN prepares the query without running it, so the empty tables of a new
        // file are enough.
        sql::Statement plan = c.prepare(std::string("EXPLAIN QUERY PLAN ") + listing);
        // Column 3 holds the readable description of each plan step. The other columns only link
        // the steps to one another.
        QStringList steps;
        while (plan.step()) steps << plan.columnText(3);
        const QString text = steps.join(u'|');
        // SQLite reports a separate sort as "USE TEMP B-TREE FOR ORDER BY". A query may use an
        // index for its WHERE clause and still sort, so this is checked apart from the index.
        EXPECT_FALSE(text.contains(QStringLiteral("TEMP B-TREE"))) << text.toStdString();
        // A plan with a covering index has the extra word between USING and INDEX, so both
        // wordings count. A plain "SCAN cards" has neither and fails.
        EXPECT_TRUE(text.contains(QStringLiteral("USING INDEX")) || text.contains(QStringLiteral("USING COVERING INDEX")))
            << text.toStdString();
    }
}

TEST_F(MigrationsTest, ReopeningACurrentFileChangesNothing) {
    { AppDatabase db(path_); db.insertCard(makeCard("c1")); }
    sql::Connection before(path_);
    const QStringList schema = schemaObjects(before);
    // SQLite raises this counter with each change to the schema. It catches an object that is
    // dropped and created again with the same text, which the comparison of definitions would
    // miss.
    const qint64 version = before.queryInt64("PRAGMA schema_version");
    { AppDatabase db(path_); EXPECT_TRUE(db.fetchCard("c1")); }
    sql::Connection after(path_);
    EXPECT_EQ(after.queryInt64("PRAGMA schema_version"), version);
    EXPECT_EQ(schemaObjects(after), schema);
    EXPECT_EQ(sql::Migrator::appliedIdentifiers(after), kSteps);
}

TEST_F(MigrationsTest, AFileOfEveryEarlierVersionReachesTheSameSchema) {
    { AppDatabase fresh(dir_.filePath("fresh.sqlite")); }
    sql::Connection freshConn(dir_.filePath("fresh.sqlite"));
    const QStringList expected = schemaObjects(freshConn);
    // The loop runs from 0, a file without any step, to one short of the full list, so each
    // starting point has at least one step left to apply.
    for (int steps = 0; steps < kSteps.size(); ++steps) {
        const QString path = dir_.filePath(QStringLiteral("v%1.sqlite").arg(steps));
        buildAtVersion(path, steps);
        // A file at version 0 has no cards table yet, so the old card is put in only from version
        // 1 on. The insert names only columns that exist at that version and so works on the later
        // ones too.
        if (steps >= 1) {
            sql::Connection c(path);
            c.execute("INSERT INTO cards (id, folder_id, title, body_json, body_text, created_at, updated_at) "
                      "VALUES ('old', 'root', 'kept title', '[]', 'walrus', '2020-01-01 00:00:00.000', "
                      "'2020-01-01 00:00:00.000')");
        }
        {
            AppDatabase db(path);
            if (steps >= 1) {
                const std::optional<CardRecord> card = db.fetchCard("old");
                ASSERT_TRUE(card) << steps;
                EXPECT_EQ(card->title, QStringLiteral("kept title"));
                // The inserted row never mentioned these fields, so they show what a card from an
                // older file ends up with: not private and no spell name.
                EXPECT_FALSE(card->isPrivate);
                EXPECT_EQ(card->spellName, std::nullopt);
                // Exactly one hit means that the upgrade neither left the old card out of the
                // index nor entered it twice.
                EXPECT_EQ(db.searchCards("walrus").size(), 1) << steps;
            }
        }
        sql::Connection c(path);
        EXPECT_EQ(sql::Migrator::appliedIdentifiers(c), kSteps) << steps;
        // Both sides include the SQL text, so a table altered step by step must end with the same
        // definition as in a new file.
        EXPECT_EQ(schemaObjects(c), expected) << steps;
    }
}

// The rows use the old column names error, started_at and finished_at. The second run has no
// model, no cost and no finish time, so the upgrade has to cope with each of these being NULL.
void fillVersionThree(sql::Connection& c) {
    c.execute(R"(
        INSERT INTO threads (id, card_id, created_at) VALUES ('t1', 'c1', '2023-01-02 03:04:05.678');
        INSERT INTO runs (id, thread_id, status, model, input_tokens, output_tokens, cost_usd, error, started_at, finished_at)
            VALUES ('r1', 't1', 'finished', 'anthropic/claude', 10, 20, 0.5, NULL, '2023-01-02 03:04:06.000', '2023-01-02 03:04:09.000');
        INSERT INTO runs (id, thread_id, status, model, input_tokens, output_tokens, cost_usd, error, started_at, finished_at)
            VALUES ('r2', 't1', 'error', NULL, 1, 2, NULL, 'boom', '2023-01-02 03:05:00.000', NULL);
        INSERT INTO turns (id, thread_id, role, body, tool_use_id, created_at)
            VALUES ('u1', 't1', 'user', 'hello', NULL, '2023-01-02 03:04:06.000');
        INSERT INTO turns (id, thread_id, role, body, tool_use_id, created_at)
            VALUES ('a1', 't1', 'assistant', 'hi', NULL, '2023-01-02 03:04:07.000');
    )");
}

TEST_F(MigrationsTest, AVersionThreeFileKeepsItsConversations) {
    buildAtVersion(path_, 3);
    { sql::Connection c(path_); fillVersionThree(c); }
    AppDatabase db(path_);

    // Asking for the card's thread must find the converted row t1. Had the conversion lost the
    // link to the card, a new thread would be made here, and the count below would be 2.
    const ThreadRecord thread = db.fetchOrCreateThread("c1");
    EXPECT_EQ(thread.id, QStringLiteral("t1"));
    EXPECT_EQ(thread.cardID, QStringLiteral("c1"));
    EXPECT_EQ(thread.folderID, std::nullopt);
    EXPECT_EQ(thread.title, std::nullopt);
    EXPECT_EQ(thread.createdAt, *sql::parseDate("2023-01-02 03:04:05.678"));
    // The old table had no time of last change in these rows, so the upgrade takes the creation
    // time for it.
    EXPECT_EQ(thread.updatedAt, thread.createdAt);

    sql::Connection c(path_);
    EXPECT_EQ(c.queryInt64("SELECT COUNT(*) FROM threads"), 1);
    sql::Statement runs = c.prepare(
        "SELECT id, thread_id, status, model, input_tokens, output_tokens, cache_read_input_tokens, "
        "cache_creation_input_tokens, cost_usd, error_message, created_at, updated_at FROM runs ORDER BY id");
    QStringList rows;
    while (runs.step()) {
        QStringList cells;
        // NULL is spelled out, so that a column without a value differs from one holding empty
        // text.
        for (int i = 0; i < 12; ++i) cells << (runs.isNull(i) ? QStringLiteral("NULL") : runs.columnText(i));
        rows << cells.join('|');
    }
    // The start time becomes created_at and the finish time updated_at. Run r2 never finished, so
    // its start time 03:05:00 serves for both. The cache counts, which the old rows lack, become
    // 0.
    EXPECT_EQ(rows, QStringList({"r1|t1|finished|anthropic/claude|10|20|0|0|0.5|NULL|2023-01-02 03:04:06.000|"
                                 "2023-01-02 03:04:09.000",
                                 "r2|t1|error|NULL|1|2|0|0|NULL|boom|2023-01-02 03:05:00.000|2023-01-02 03:05:00.000"}));

    const QList<TurnRecord> turns = db.fetchTurns("t1");
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].id, QStringLiteral("u1"));
    EXPECT_EQ(turns[1].body, QStringLiteral("hi"));
    for (const TurnRecord& t : turns) {
        EXPECT_EQ(t.runID, std::nullopt);
        EXPECT_EQ(t.modelID, std::nullopt);
        EXPECT_EQ(t.toolCallID, std::nullopt);
    }
}

TEST_F(MigrationsTest, AVersionFiveFileGivesAssistantTurnsTheirRunsModel) {
    buildAtVersion(path_, 5);
    {
        sql::Connection c(path_);
        // The turns cover each way of having no model to copy: u1 is a user turn, a2 names a run
        // that does not exist, a3 belongs to a run without a model and a4 has no run. Only a1 can
        // get a value.
        c.execute(R"(
            INSERT INTO runs (id, thread_id, status, model, created_at, updated_at)
                VALUES ('r1', 't1', 'finished', 'openai/gpt', '2023-01-01', '2023-01-01');
            INSERT INTO runs (id, thread_id, status, model, created_at, updated_at)
                VALUES ('r2', 't1', 'finished', NULL, '2023-01-01', '2023-01-01');
            INSERT INTO turns (id, thread_id, role, body, created_at, run_id) VALUES
                ('u1', 't1', 'user', 'q', '2023-01-01 00:00:01', 'r1'),
                ('a1', 't1', 'assistant', 'a', '2023-01-01 00:00:02', 'r1'),
                ('a2', 't1', 'assistant', 'b', '2023-01-01 00:00:03', 'r-gone'),
                ('a3', 't1', 'assistant', 'c', '2023-01-01 00:00:04', 'r2'),
                ('a4', 't1', 'assistant', 'd', '2023-01-01 00:00:05', NULL);
        )");
    }
    AppDatabase db(path_);
    QStringList models;
    for (const TurnRecord& t : db.fetchTurns("t1")) models << t.id + ":" + t.modelID.value_or("NULL");
    EXPECT_EQ(models, QStringList({"u1:NULL", "a1:openai/gpt", "a2:NULL", "a3:NULL", "a4:NULL"}));
}

TEST_F(MigrationsTest, LedgerRowsOfUnknownStepsAreIgnored) {
    // The file stands at version 2 and also carries a ledger row that this migrator has no step
    // for.
    buildAtVersion(path_, 2);
    { sql::Connection c(path_); c.execute("INSERT INTO qn_migrations VALUES ('v99_from_the_future')"); }
    AppDatabase db(path_);
    sql::Connection c(path_);
    // The unknown name stays where it was inserted, between the second and third steps. It neither
    // stops the remaining steps nor counts as one of them.
    EXPECT_EQ(sql::Migrator::appliedIdentifiers(c),
              QStringList({"v1_create_tables", "v2_add_fts", "v99_from_the_future", "v3_add_system_prompts",
                           "v4_linux_parity", "v5_block_trash", "v6_turn_model_id", "v7_private_flag",
                           "v8_list_indexes", "v9_private_folder_indexes", "v10_guide_marks", "v11_card_changes",
                           "v12_card_change_ids"}));
}

// Two programs opening a new notebook together: the second reads the ledger before the
// first has committed its steps, then waits for the first's write lock. The steps the
// first applied meanwhile are not applied again (a column added twice fails the step).
TEST_F(MigrationsTest, StepsAnotherProgramAppliedWhileThisOneWaitedAreNotAppliedAgain) {
    // A migrator with two small steps keeps the test apart from the real schema. Adding column y a
    // second time is an error in SQLite, so a repeated step cannot go unnoticed.
    sql::Migrator steps;
    steps.registerMigration(QStringLiteral("s1_table"), [](sql::Connection& c) { c.execute("CREATE TABLE t (x)"); });
    steps.registerMigration(QStringLiteral("s2_column"),
                            [](sql::Connection& c) { c.execute("ALTER TABLE t ADD COLUMN y"); });
    sql::Connection first(path_);
    sql::Connection second(path_);
    first.execute("CREATE TABLE qn_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    // BEGIN IMMEDIATE takes the write lock at once. Until the commit, the second connection still
    // sees an empty ledger and no table t.
    first.execute("BEGIN IMMEDIATE");
    first.execute("CREATE TABLE t (x, y)");
    first.execute("INSERT INTO qn_migrations VALUES ('s1_table'), ('s2_column')");
    // The second program's wait for the lock ends as the first commits.
    struct Waiting {
        sql::Connection* holder;
        int waits = 0;
    } waiting{&first};
    // A connection has one busy handler, so this replaces any it had. The lambda captures nothing
    // because SQLite takes a plain C function, and its state comes in through the void pointer.
    sqlite3_busy_handler(
        second.handle(),
        [](void* arg, int) {
            auto* w = static_cast<Waiting*>(arg);
            // SQLite calls the handler on this same thread when the lock is taken, so no second
            // thread or timing is involved. The commit happens on the first call only, as another
            // would find no open transaction. Returning 1 makes SQLite try again.
            if (w->waits++ == 0) w->holder->execute("COMMIT");
            return 1;
        },
        &waiting);
    EXPECT_NO_THROW(steps.migrate(second));
    // A count of 0 would mean that the second never met the lock, and the test would then prove
    // nothing about waiting.
    EXPECT_EQ(waiting.waits, 1) << "the second waited for the first's lock";
    EXPECT_EQ(sql::Migrator::appliedIdentifiers(second), QStringList({"s1_table", "s2_column"}));
    EXPECT_EQ(columns(second, "t"), QStringList({"x||0|-|0", "y||0|-|0"}));
}

TEST_F(MigrationsTest, AFailedStepLeavesTheFileAtItsPreviousVersion) {
    buildAtVersion(path_, 3);
    {
        sql::Connection c(path_);
        fillVersionThree(c);
        // A runs table of unexpected shape: the fourth step's copy of it fails.
        c.execute("ALTER TABLE runs DROP COLUMN error");
    }
    sql::Connection before(path_);
    // Taken after the column was dropped, so this is the exact state that each failed opening has
    // to leave behind.
    const QStringList schema = schemaObjects(before);
    // The second attempt shows that the first left nothing that changes the outcome: the same step
    // fails again in the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            AppDatabase db(path_);
            // FAIL records the failure and returns from the test instead of throwing, so the
            // handler below cannot swallow it.
            FAIL() << "opened a file whose upgrade fails";
        } catch (const sql::MigrationError& e) {
            EXPECT_EQ(e.identifier(), QStringLiteral("v4_linux_parity"));
            EXPECT_TRUE(e.message().contains("v4_linux_parity")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains("error")) << e.message().toStdString();
        }
        sql::Connection c(path_);
        // The first three names, without the fourth: a failed step must not enter the ledger, or
        // the next opening would skip it.
        EXPECT_EQ(sql::Migrator::appliedIdentifiers(c), kSteps.mid(0, 3));
        EXPECT_EQ(schemaObjects(c), schema);
        // The old rows are still there under their old schema, so whatever the step did before it
        // failed was rolled back.
        EXPECT_EQ(c.queryInt64("SELECT COUNT(*) FROM threads WHERE id = 't1' AND card_id = 'c1'"), 1);
        EXPECT_EQ(c.queryInt64("SELECT COUNT(*) FROM runs"), 2);
    }
    // Once the table is mended, the next opening applies the same step and the rest.
    { sql::Connection c(path_); c.execute("ALTER TABLE runs ADD COLUMN error TEXT"); }
    // The column added again is NULL in both old runs, which is enough for the step to find it and
    // go on.
    AppDatabase db(path_);
    sql::Connection c(path_);
    EXPECT_EQ(sql::Migrator::appliedIdentifiers(c), kSteps);
}

TEST_F(MigrationsTest, AFileThatIsNotADatabaseIsRefusedAndLeftAlone) {
    QByteArray junk;
    for (int i = 0; i < 5000; ++i) junk += char('A' + i % 26);
    // The first 16 bytes are the real SQLite header string, whose closing zero byte has to be
    // added separately because a C string ends there. The file passes for a database at first and
    // fails only on what follows.
    const QByteArray headerLike = QByteArray("SQLite format 3") + QByteArray(1, '\0') + QByteArray(200, '\xff');
    for (const QByteArray& bytes : {junk, headerLike}) {
        {
            QFile f(path_);
            // Truncating matters in the second round, where 216 bytes replace 5000. Otherwise the
            // old letters would remain behind them.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        try {
            AppDatabase db(path_);
            FAIL() << "opened a file that is not a database";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.message().contains(path_)) << e.message().toStdString();
            // SQLite has one message for a wrong header and another for damaged content, and
            // either is a proper refusal of these files.
            EXPECT_TRUE(e.message().contains("not a database") || e.message().contains("malformed"))
                << e.message().toStdString();
        }
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Comparing all the bytes shows that the failed opening wrote nothing into a file that may
        // belong to another program.
        EXPECT_EQ(f.readAll(), bytes);
    }
}

TEST_F(MigrationsTest, AMissingFolderIsAnOpenError) {
    // The directories above the file do not exist, and opening reports that instead of creating
    // them.
    EXPECT_THROW(AppDatabase(dir_.filePath("no/such/dir/db.sqlite")), DatabaseError);
}

class SchemaTriggersTest : public StoreTest {};

TEST_F(SchemaTriggersTest, TheIndexFollowsTheCardAndItsDirectFolder) {
    db_->insertFolder(makeFolder("private", "P", std::nullopt, true));
    db_->insertFolder(makeFolder("public-under-private", "Q", QStringLiteral("private")));
    db_->insertFolder(makeFolder("public", "R"));

    CardRecord privateCard = makeCard("private-card", "public");
    privateCard.isPrivate = true;
    db_->insertCard(privateCard);
    db_->insertCard(makeCard("in-private-folder", "private"));
    db_->insertCard(makeCard("no-folder", "missing-folder"));
    db_->insertCard(makeCard("grandchild", "public-under-private"));
    db_->insertCard(makeCard("plain", "public"));
    // The grandchild is indexed although its folder lies in a private one, because the triggers
    // look only at the direct folder. The card whose folder does not exist is indexed as well.
    EXPECT_EQ(indexedCardIDs(), QStringList({"no-folder", "grandchild", "plain"}));
    expectIndexConsistent();

    // The steps share one database and build on each other, so each expected list starts from the
    // one before, and their order matters. The card "plain", for example, leaves the index in the
    // second step, so deleting it later must change nothing.
    struct Step {
        const char* what;
        std::function<void()> run;
        QStringList indexed;
    } steps[] = {
        {"private to public adds", [&] { privateCard.isPrivate = false; db_->updateCard(privateCard); },
         {"private-card", "no-folder", "grandchild", "plain"}},
        {"public to private removes", [&] { db_->setCardPrivate("plain", true); },
         {"private-card", "no-folder", "grandchild"}},
        {"private stays private", [&] { db_->setCardPrivate("plain", true); }, {"private-card", "no-folder", "grandchild"}},
        {"a move into a private folder removes",
         [&] {
             CardRecord c = *db_->fetchCard("grandchild");
             c.folderID = "private";
             db_->updateCard(c);
         },
         {"private-card", "no-folder"}},
        {"deleting an indexed card removes it", [&] { db_->permanentlyDeleteCard("no-folder"); }, {"private-card"}},
        {"deleting a private card sends nothing", [&] { db_->permanentlyDeleteCard("plain"); }, {"private-card"}},
        {"deleting a card of a private folder sends nothing", [&] { db_->permanentlyDeleteCard("in-private-folder"); },
         {"private-card"}},
        {"trashing keeps the entry", [&] { db_->softDeleteCard("private-card", at(5)); }, {"private-card"}},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(indexedCardIDs(), step.indexed) << step.what;
        // The list of ids can look right while the index holds stale words, for instance after a
        // removal sent for a card that had no entry. This check runs after each step to show which
        // one caused it.
        expectIndexConsistent();
    }
}

TEST_F(SchemaTriggersTest, BlockTrashDefaultTimeIsIsoUtc) {
    // The insert leaves deleted_at out, so the stored time comes from the default in the schema
    // and not from the test clock.
    raw().execute("INSERT INTO block_trash (id, card_id, block_json) VALUES ('b', 'c', '[]')");
    const QString stamp = *raw().queryText("SELECT deleted_at FROM block_trash");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$").match(stamp).hasMatch())
        << stamp.toStdString();
    const QList<BlockTrashEntry> entries = db_->fetchBlockTrash();
    ASSERT_EQ(entries.size(), 1);
    // The stamp must be read as UTC: taken for local time, it would be off by whole hours in most
    // zones. The minute of tolerance only allows for a slow run.
    EXPECT_LT(std::llabs(entries[0].deletedAt.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 60000);
}

}  // namespace
}  // namespace qn::test
