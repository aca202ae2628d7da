#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "store/Sqlite.h"

namespace qn::sql {

// A migration that failed; the file stays at the version before it.
class MigrationError : public DatabaseError {
public:
    MigrationError(const QString& identifier, const DatabaseError& cause);
    MigrationError(const QString& identifier, const QString& why);
    const QString& identifier() const noexcept { return identifier_; }

private:
    QString identifier_;
};

// Applies named schema migrations once each, in registration order, and records each
// applied identifier in its own ledger table (`kLedgerTable`, one column `identifier`).
// Every migration runs in its own transaction with foreign-key enforcement off and a
// foreign-key check before its commit; its ledger row is written in that same
// transaction, and the ledger is read again in it: a migration another program applied
// while this one waited for the write lock is not applied again. A migration that throws
// is rolled back whole, no later one runs, and migrate() throws MigrationError.
// Identifiers in the ledger that are not registered are ignored.
class Migrator {
public:
    static constexpr const char* kLedgerTable = "qn_migrations";

    void registerMigration(QString identifier, std::function<void(Connection&)> apply);

    // Applies every pending migration, or only those up to and including `upTo`.
    void migrate(Connection& db, const std::optional<QString>& upTo = std::nullopt) const;

    QStringList registeredIdentifiers() const;
    // Identifiers listed in the ledger (empty when there is no ledger yet), in rowid order.
    static QStringList appliedIdentifiers(Connection& db);

private:
    struct Migration {
        QString identifier;
        std::function<void(Connection&)> apply;
    };
    // Applies `m` in a transaction of its own unless the ledger lists it by then.
    static void applyOnce(Connection& db, const Migration& m);

    std::vector<Migration> migrations_;
};

}  // namespace qn::sql
