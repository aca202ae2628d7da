#include "store/AppDatabase.h"

#include "store/ConnectionPool.h"
#include "store/Migrations.h"

namespace qn {

AppDatabase::AppDatabase(const QString& path) : pool_(std::make_unique<sql::ConnectionPool>(path)) {
    const sql::Migrator migrator = appMigrator();
    pool_->writeWithoutTransaction([&](sql::Connection& db) { migrator.migrate(db); });
}

AppDatabase::~AppDatabase() = default;

QString AppDatabase::path() const { return pool_->path(); }

}  // namespace qn
