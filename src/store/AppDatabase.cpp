/*
 * Opens the database through the pool, applies the schema steps and ties the card change log to
 * the pool's writer.
 */
#include "store/AppDatabase.h"

#include "store/CardChangeLog.h"
#include "store/ConnectionPool.h"
#include "store/Migrations.h"

namespace qn {

AppDatabase::AppDatabase(const QString& path)
    : cardChanges_(std::make_unique<sql::CardChangeLog>()), pool_(std::make_unique<sql::ConnectionPool>(path)) {
    const sql::Migrator migrator = appMigrator();
    try {
        // Opening waits for another program's lock as long as a worker's write does.
        pool_->writeWithoutTransaction(
            [&](sql::Connection& db) {
                // The log is attached only once the schema steps are through.
                migrator.migrate(db);
                cardChanges_->attach(db.handle());
            },
            sql::ConnectionPool::Wait::opening);
    } catch (const DatabaseError& e) {
        // A busy database gets the pool's lock message with both codes kept; anything else is
        // rethrown with its own type.
        if (e.isBusy()) throw DatabaseOpenError(pool_->lockedTooLongText(), e.code(), e.extendedCode());
        throw;
    }
    // The hooks capture a plain pointer, valid because members are destroyed in reverse order, the
    // pool before the log.
    sql::CardChangeLog* changes = cardChanges_.get();
    pool_->setWriteHooks({[changes] { changes->discard(); }, [changes] { changes->publish(); },
                          [changes](sql::Connection& db) { changes->attach(db.handle()); }});
}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
AppDatabase::~AppDatabase() = default;

QString AppDatabase::path() const { return pool_->path(); }

}  // namespace qn
