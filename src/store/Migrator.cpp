/*
 * Brings a database up to the current schema by running registered functions and noting each one
 * in a ledger table. Registration fills a list in memory whose order is the order of execution, so
 * it has to be complete before migrate() is called. migrate() reads the ledger, skips what it
 * lists and hands the rest to applyOnce(), which commits the schema change and its ledger row
 * together. Database errors and standard exceptions reach the caller as MigrationError, with
 * foreign keys switched on again first.
 */
#include "store/Migrator.h"

#include <QSet>

namespace qn::sql {

// Keeps the SQLite codes of the cause, so a caller can still tell kinds of failure apart. The
// two-argument arg() fills both places in one pass, so a "%1" inside the message is left as it is.
MigrationError::MigrationError(const QString& identifier, const DatabaseError& cause)
    : DatabaseError(QStringLiteral("The database could not be upgraded (step %1): %2").arg(identifier, cause.message()),
                    cause.code(), cause.extendedCode()),
      identifier_(identifier) {}

MigrationError::MigrationError(const QString& identifier, const QString& why)
    : DatabaseError(QStringLiteral("The database could not be upgraded (step %1): %2").arg(identifier, why)),
      identifier_(identifier) {}

// A repeated identifier is not refused here; its second function is skipped because applyOnce()
// finds the first one's ledger row.
void Migrator::registerMigration(QString identifier, std::function<void(Connection&)> apply) {
    migrations_.push_back({std::move(identifier), std::move(apply)});
}

QStringList Migrator::registeredIdentifiers() const {
    QStringList out;
    for (const Migration& m : migrations_) out << m.identifier;
    return out;
}

QStringList Migrator::appliedIdentifiers(Connection& db) {
    QStringList out;
    // Preparing a SELECT on a missing table would fail, so the schema is asked first. The query
    // below spells the table name out and must agree with kLedgerTable.
    if (db.queryInt64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", kLedgerTable) == 0) {
        return out;
    }
    Statement s = db.prepare("SELECT identifier FROM qn_migrations ORDER BY rowid");
    while (s.step()) out << s.columnText(0);
    return out;
}

void Migrator::migrate(Connection& db, const std::optional<QString>& upTo) const {
    db.execute("CREATE TABLE IF NOT EXISTS qn_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    const QStringList appliedList = appliedIdentifiers(db);
    const QSet<QString> applied(appliedList.begin(), appliedList.end());
    for (const Migration& m : migrations_) {
        if (!applied.contains(m.identifier)) {
            // foreign_keys cannot change inside a transaction: switch it off around it.
            db.execute("PRAGMA foreign_keys = OFF");
            try {
                applyOnce(db, m);
            } catch (const MigrationError&) {
                db.execute("PRAGMA foreign_keys = ON");
                throw;
            } catch (const DatabaseError& e) {
                db.execute("PRAGMA foreign_keys = ON");
                throw MigrationError(m.identifier, e);
            } catch (const std::exception& e) {
                db.execute("PRAGMA foreign_keys = ON");
                throw MigrationError(m.identifier, QString::fromUtf8(e.what()));
            }
            db.execute("PRAGMA foreign_keys = ON");
        }
        // Stands outside the test above so that an `upTo` already applied still stops the loop. An
        // identifier that matches nothing lets every step run.
        if (upTo && m.identifier == *upTo) break;
    }
}

void Migrator::applyOnce(Connection& db, const Migration& m) {
    Transaction tx(db, Transaction::Kind::Immediate);
    // Another program opening the same file may have applied it while this one waited for
    // the write lock: the ledger is read again under the lock.
    if (db.queryInt64("SELECT COUNT(*) FROM qn_migrations WHERE identifier = ?", m.identifier) != 0) return;
    m.apply(db);
    // Enforcement is off, so only this check finds broken references. It yields one row per
    // violation, with the table name in column 0, and covers the whole database, not just what
    // this step touched.
    Statement check = db.prepare("PRAGMA foreign_key_check");
    if (check.step())
        throw MigrationError(m.identifier, QStringLiteral("a row of %1 refers to a missing row.").arg(check.columnText(0)));
    db.execute("INSERT INTO qn_migrations (identifier) VALUES (?)", m.identifier);
    tx.commit();
}

}  // namespace qn::sql
