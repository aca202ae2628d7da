#include "store/Migrations.h"

#include <string>

namespace qn {

namespace {

void v1CreateTables(sql::Connection& db) {
    db.execute(R"(CREATE TABLE IF NOT EXISTS cards (
    id TEXT NOT NULL PRIMARY KEY,
    folder_id TEXT NOT NULL,
    title TEXT NOT NULL,
    body_json TEXT NOT NULL DEFAULT '[]',
    body_text TEXT NOT NULL DEFAULT '',
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    is_favorite BOOLEAN NOT NULL DEFAULT 0,
    deleted_at DATETIME
))");
    db.execute(R"(CREATE TABLE IF NOT EXISTS folders (
    id TEXT NOT NULL PRIMARY KEY,
    parent_id TEXT,
    name TEXT NOT NULL,
    icon TEXT,
    is_root BOOLEAN NOT NULL DEFAULT 0,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    deleted_at DATETIME
))");
    db.execute(R"(CREATE TABLE IF NOT EXISTS artifacts (
    id TEXT NOT NULL PRIMARY KEY,
    card_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    filename TEXT NOT NULL,
    blob_path TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    source_artifact_id TEXT,
    duration_s DOUBLE,
    width INTEGER,
    height INTEGER,
    text_cache TEXT,
    metadata_json TEXT,
    created_at DATETIME NOT NULL,
    deleted_at DATETIME
))");
    db.execute(R"(CREATE TABLE IF NOT EXISTS threads (
    id TEXT NOT NULL PRIMARY KEY,
    card_id TEXT NOT NULL,
    created_at DATETIME NOT NULL
))");
    db.execute(R"(CREATE TABLE IF NOT EXISTS turns (
    id TEXT NOT NULL PRIMARY KEY,
    thread_id TEXT NOT NULL,
    role TEXT NOT NULL,
    body TEXT NOT NULL,
    tool_use_id TEXT,
    created_at DATETIME NOT NULL
))");
    db.execute(R"(CREATE TABLE IF NOT EXISTS runs (
    id TEXT NOT NULL PRIMARY KEY,
    thread_id TEXT NOT NULL,
    status TEXT NOT NULL,
    model TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd DOUBLE,
    error TEXT,
    started_at DATETIME NOT NULL,
    finished_at DATETIME
))");
}

void v2AddFts(sql::Connection& db) {
    db.execute("CREATE VIRTUAL TABLE cards_fts USING fts5(title, body_text, content='cards')");
    db.execute(R"(CREATE TRIGGER __cards_fts_ai AFTER INSERT ON cards BEGIN
    INSERT INTO cards_fts(rowid, title, body_text) VALUES (new.rowid, new.title, new.body_text);
END)");
    db.execute(R"(CREATE TRIGGER __cards_fts_ad AFTER DELETE ON cards BEGIN
    INSERT INTO cards_fts(cards_fts, rowid, title, body_text) VALUES ('delete', old.rowid, old.title, old.body_text);
END)");
    db.execute(R"(CREATE TRIGGER __cards_fts_au AFTER UPDATE ON cards BEGIN
    INSERT INTO cards_fts(cards_fts, rowid, title, body_text) VALUES ('delete', old.rowid, old.title, old.body_text);
    INSERT INTO cards_fts(rowid, title, body_text) VALUES (new.rowid, new.title, new.body_text);
END)");
    db.execute("INSERT INTO cards_fts(cards_fts) VALUES ('rebuild')");
}

void v3AddSystemPrompts(sql::Connection& db) {
    db.execute("ALTER TABLE folders ADD COLUMN system_prompt TEXT NOT NULL DEFAULT ''");
    db.execute("ALTER TABLE cards ADD COLUMN system_prompt TEXT NOT NULL DEFAULT ''");
}

void v4LinuxParity(sql::Connection& db) {
    db.execute("ALTER TABLE cards ADD COLUMN spell_name TEXT");
    db.execute("ALTER TABLE cards ADD COLUMN card_date TEXT");
    db.execute("ALTER TABLE folders ADD COLUMN default_spell_name TEXT");

    db.execute("CREATE TABLE threads_v4 (\n"
               "    id         TEXT PRIMARY KEY,\n"
               "    card_id    TEXT,\n"
               "    folder_id  TEXT,\n"
               "    title      TEXT,\n"
               "    created_at DATETIME NOT NULL,\n"
               "    updated_at DATETIME NOT NULL\n"
               ")");
    db.execute("INSERT INTO threads_v4 (id, card_id, created_at, updated_at)\n"
               "SELECT id, card_id, created_at, created_at FROM threads");
    db.execute("DROP TABLE threads");
    db.execute("ALTER TABLE threads_v4 RENAME TO threads");

    db.execute("ALTER TABLE turns ADD COLUMN tool_call_id TEXT");
    db.execute("ALTER TABLE turns ADD COLUMN tool_calls_json TEXT");
    db.execute("ALTER TABLE turns ADD COLUMN run_id TEXT");

    db.execute("CREATE TABLE runs_v4 (\n"
               "    id                            TEXT PRIMARY KEY,\n"
               "    thread_id                     TEXT,\n"
               "    status                        TEXT NOT NULL,\n"
               "    model                         TEXT,\n"
               "    input_tokens                  INTEGER NOT NULL DEFAULT 0,\n"
               "    output_tokens                 INTEGER NOT NULL DEFAULT 0,\n"
               "    cache_read_input_tokens       INTEGER NOT NULL DEFAULT 0,\n"
               "    cache_creation_input_tokens   INTEGER NOT NULL DEFAULT 0,\n"
               "    cost_usd                      REAL,\n"
               "    error_message                 TEXT,\n"
               "    created_at                    DATETIME NOT NULL,\n"
               "    updated_at                    DATETIME NOT NULL\n"
               ")");
    db.execute("INSERT INTO runs_v4 (id, thread_id, status, model,\n"
               "    input_tokens, output_tokens, cost_usd, error_message, created_at, updated_at)\n"
               "SELECT id, thread_id, status, model,\n"
               "    input_tokens, output_tokens, cost_usd, error, started_at,\n"
               "    COALESCE(finished_at, started_at) FROM runs");
    db.execute("DROP TABLE runs");
    db.execute("ALTER TABLE runs_v4 RENAME TO runs");
}

void v5BlockTrash(sql::Connection& db) {
    db.execute("    CREATE TABLE IF NOT EXISTS block_trash (\n"
               "        id TEXT NOT NULL PRIMARY KEY,\n"
               "        card_id TEXT NOT NULL,\n"
               "        block_json TEXT NOT NULL,\n"
               "        deleted_at DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))\n"
               "    )");
}

void v6TurnModelId(sql::Connection& db) {
    db.execute("ALTER TABLE turns ADD COLUMN model_id TEXT");
    db.execute("    UPDATE turns SET model_id = (\n"
               "        SELECT model FROM runs WHERE runs.id = turns.run_id\n"
               "    ) WHERE role = 'assistant' AND model_id IS NULL AND run_id IS NOT NULL");
}

void v7PrivateFlag(sql::Connection& db) {
    db.execute("ALTER TABLE cards ADD COLUMN is_private INTEGER NOT NULL DEFAULT 0");
    db.execute("ALTER TABLE folders ADD COLUMN is_private INTEGER NOT NULL DEFAULT 0");
    db.execute("DROP TRIGGER IF EXISTS __cards_fts_ai");
    db.execute("DROP TRIGGER IF EXISTS __cards_fts_au");
    db.execute("DROP TRIGGER IF EXISTS __cards_fts_ad");
    db.execute("    CREATE TRIGGER __cards_fts_ai AFTER INSERT ON cards BEGIN\n"
               "        INSERT INTO cards_fts(rowid, title, body_text)\n"
               "            SELECT NEW.rowid, NEW.title, NEW.body_text\n"
               "            WHERE NEW.is_private = 0\n"
               "              AND COALESCE((SELECT is_private FROM folders WHERE id = NEW.folder_id), 0) = 0;\n"
               "    END;");
    db.execute("    CREATE TRIGGER __cards_fts_au AFTER UPDATE ON cards BEGIN\n"
               "        INSERT INTO cards_fts(cards_fts, rowid, title, body_text)\n"
               "            SELECT 'delete', OLD.rowid, OLD.title, OLD.body_text\n"
               "            WHERE OLD.is_private = 0\n"
               "              AND COALESCE((SELECT is_private FROM folders WHERE id = OLD.folder_id), 0) = 0;\n"
               "        INSERT INTO cards_fts(rowid, title, body_text)\n"
               "            SELECT NEW.rowid, NEW.title, NEW.body_text\n"
               "            WHERE NEW.is_private = 0\n"
               "              AND COALESCE((SELECT is_private FROM folders WHERE id = NEW.folder_id), 0) = 0;\n"
               "    END;");
    db.execute("    CREATE TRIGGER __cards_fts_ad AFTER DELETE ON cards BEGIN\n"
               "        INSERT INTO cards_fts(cards_fts, rowid, title, body_text)\n"
               "            SELECT 'delete', OLD.rowid, OLD.title, OLD.body_text\n"
               "            WHERE OLD.is_private = 0\n"
               "              AND COALESCE((SELECT is_private FROM folders WHERE id = OLD.folder_id), 0) = 0;\n"
               "    END;");
}

// Indexes for the ordered listings: the live cards by update, creation, title, favourite
// mark and folder, the trash by deletion time, the folders by name, a card's conversation
// and the block trash. Every list the program reads in order walks one of them instead of
// sorting the table.
void v8ListIndexes(sql::Connection& db) {
    db.execute("CREATE INDEX IF NOT EXISTS cards_live_by_updated ON cards(updated_at) WHERE deleted_at IS NULL");
    db.execute("CREATE INDEX IF NOT EXISTS cards_live_by_created ON cards(created_at) WHERE deleted_at IS NULL");
    db.execute("CREATE INDEX IF NOT EXISTS cards_live_by_title ON cards(title) WHERE deleted_at IS NULL");
    db.execute("CREATE INDEX IF NOT EXISTS cards_live_by_favorite ON cards(is_favorite, updated_at) "
               "WHERE deleted_at IS NULL");
    db.execute("CREATE INDEX IF NOT EXISTS cards_live_by_folder ON cards(folder_id, updated_at) "
               "WHERE deleted_at IS NULL");
    db.execute("CREATE INDEX IF NOT EXISTS cards_trashed_by_deletion ON cards(deleted_at) "
               "WHERE deleted_at IS NOT NULL");
    db.execute("CREATE INDEX IF NOT EXISTS folders_live_by_name ON folders(name) WHERE deleted_at IS NULL");
    db.execute("CREATE INDEX IF NOT EXISTS threads_by_card ON threads(card_id)");
    db.execute("CREATE INDEX IF NOT EXISTS turns_by_thread ON turns(thread_id, created_at)");
    db.execute("CREATE INDEX IF NOT EXISTS block_trash_by_deletion ON block_trash(deleted_at)");
}

// Indexes for the private-folder check that the listings and searches for the agent make
// on every call: the private folders themselves (few or none) and each folder's
// subfolders, so the check walks the private part of the tree instead of every folder.
void v9PrivateFolderIndexes(sql::Connection& db) {
    db.execute("CREATE INDEX IF NOT EXISTS folders_private ON folders(id) WHERE is_private <> 0");
    db.execute("CREATE INDEX IF NOT EXISTS folders_by_parent ON folders(parent_id)");
}

// Which steps of the guide content this notebook has received, one row per step: kept
// with the cards they describe, so a notebook opened under another settings folder (or
// by another user) is not given the guide a second time.
void v10GuideMarks(sql::Connection& db) {
    db.execute("CREATE TABLE IF NOT EXISTS guide_marks (version INTEGER NOT NULL PRIMARY KEY)");
}

// Which cards changed, by any program: every insert, update and delete of a card row
// adds its rowid to `card_changes` under a rising sequence number, so that a list that
// knows the last number it read re-reads only the rows changed since, whoever wrote them
// (a card deleted for good included). The newest 10,000 are kept; a list whose number is
// older than the oldest kept reads the whole list.
void v11CardChanges(sql::Connection& db) {
    db.execute("CREATE TABLE IF NOT EXISTS card_changes (seq INTEGER PRIMARY KEY, card_rowid INTEGER NOT NULL)");
    static constexpr const char* kKeep = "        DELETE FROM card_changes WHERE seq <= last_insert_rowid() - 10000;\n";
    db.execute(std::string("CREATE TRIGGER IF NOT EXISTS card_changes_ai AFTER INSERT ON cards BEGIN\n"
                           "        INSERT INTO card_changes(card_rowid) VALUES (NEW.rowid);\n") +
               kKeep + "    END");
    db.execute(std::string("CREATE TRIGGER IF NOT EXISTS card_changes_au AFTER UPDATE ON cards BEGIN\n"
                           "        INSERT INTO card_changes(card_rowid) SELECT OLD.rowid WHERE OLD.rowid <> NEW.rowid;\n"
                           "        INSERT INTO card_changes(card_rowid) VALUES (NEW.rowid);\n") +
               kKeep + "    END");
    db.execute(std::string("CREATE TRIGGER IF NOT EXISTS card_changes_ad AFTER DELETE ON cards BEGIN\n"
                           "        INSERT INTO card_changes(card_rowid) VALUES (OLD.rowid);\n") +
               kKeep + "    END");
}

// The record of changed cards names each card by its id as well: SQLite gives the rowid
// of the newest row to the next card inserted once that row is deleted, so a rowid alone
// cannot tell a card deleted for good from a new card that took its number. The triggers
// are made again to write the id; the rows recorded before keep no id (NULL), and their
// cards are followed by rowid as before.
void v12CardChangeIds(sql::Connection& db) {
    db.execute("ALTER TABLE card_changes ADD COLUMN card_id TEXT");
    db.execute("DROP TRIGGER IF EXISTS card_changes_ai");
    db.execute("DROP TRIGGER IF EXISTS card_changes_au");
    db.execute("DROP TRIGGER IF EXISTS card_changes_ad");
    static constexpr const char* kKeep = "        DELETE FROM card_changes WHERE seq <= last_insert_rowid() - 10000;\n";
    db.execute(std::string("CREATE TRIGGER card_changes_ai AFTER INSERT ON cards BEGIN\n"
                           "        INSERT INTO card_changes(card_rowid, card_id) VALUES (NEW.rowid, NEW.id);\n") +
               kKeep + "    END");
    db.execute(std::string("CREATE TRIGGER card_changes_au AFTER UPDATE ON cards BEGIN\n"
                           "        INSERT INTO card_changes(card_rowid, card_id) SELECT OLD.rowid, OLD.id\n"
                           "            WHERE OLD.rowid <> NEW.rowid OR OLD.id IS NOT NEW.id;\n"
                           "        INSERT INTO card_changes(card_rowid, card_id) VALUES (NEW.rowid, NEW.id);\n") +
               kKeep + "    END");
    db.execute(std::string("CREATE TRIGGER card_changes_ad AFTER DELETE ON cards BEGIN\n"
                           "        INSERT INTO card_changes(card_rowid, card_id) VALUES (OLD.rowid, OLD.id);\n") +
               kKeep + "    END");
}

}  // namespace

sql::Migrator appMigrator() {
    sql::Migrator m;
    m.registerMigration(QStringLiteral("v1_create_tables"), v1CreateTables);
    m.registerMigration(QStringLiteral("v2_add_fts"), v2AddFts);
    m.registerMigration(QStringLiteral("v3_add_system_prompts"), v3AddSystemPrompts);
    m.registerMigration(QStringLiteral("v4_linux_parity"), v4LinuxParity);
    m.registerMigration(QStringLiteral("v5_block_trash"), v5BlockTrash);
    m.registerMigration(QStringLiteral("v6_turn_model_id"), v6TurnModelId);
    m.registerMigration(QStringLiteral("v7_private_flag"), v7PrivateFlag);
    m.registerMigration(QStringLiteral("v8_list_indexes"), v8ListIndexes);
    m.registerMigration(QStringLiteral("v9_private_folder_indexes"), v9PrivateFolderIndexes);
    m.registerMigration(QStringLiteral("v10_guide_marks"), v10GuideMarks);
    m.registerMigration(QStringLiteral("v11_card_changes"), v11CardChanges);
    m.registerMigration(QStringLiteral("v12_card_change_ids"), v12CardChangeIds);
    return m;
}

}  // namespace qn
