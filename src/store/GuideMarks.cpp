// The guide steps a notebook has received.

#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"

namespace qn {

using sql::Connection;
using sql::Statement;

QList<int> AppDatabase::fetchGuideMarks() const {
    return pool_->read([&](Connection& db) {
        QList<int> out;
        Statement s = db.cached("SELECT version FROM guide_marks ORDER BY version");
        while (s.step()) out.append(static_cast<int>(s.columnInt64(0)));
        return out;
    });
}

// Versions already stored are skipped through the primary key: adding 1 and 2 when 2 is present
// inserts only 1. An empty list returns before a write transaction is opened.
void AppDatabase::addGuideMarks(const QList<int>& versions) {
    if (versions.isEmpty()) return;
    pool_->write([&](Connection& db) {
        for (const int version : versions) db.execute("INSERT OR IGNORE INTO guide_marks (version) VALUES (?)", version);
    });
}

// The callback receives no connection, so its steps must reach the database by other means, such
// as this class's own methods.
void AppDatabase::writeAsOne(const std::function<void()>& steps) {
    pool_->writeJoined([&](Connection&) { steps(); });
}

void AppDatabase::clearGuideMarks() {
    pool_->write([&](Connection& db) { db.execute("DELETE FROM guide_marks"); });
}

}  // namespace qn
