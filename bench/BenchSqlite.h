#pragma once

// The SQLite C API as the benchmarks use it to write and read notebooks directly.

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace qn::bench {

// Ends the program with SQLite's message when `rc` is an error.
inline void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Binds text to parameter `i` (SQLite keeps its own copy).
inline void bindText(sqlite3_stmt* s, int i, const QByteArray& utf8) {
    sqlite3_bind_text(s, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

inline void bindText(sqlite3_stmt* s, int i, const QString& text) { bindText(s, i, text.toUtf8()); }

}  // namespace qn::bench
