#pragma once

// A small RAII layer over the SQLite C API: connections, prepared statements (with a
// per-connection cache), bound arguments in the database's stored forms, and
// transactions that roll back unless committed.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qn {

// Whatever SQLite reports: open, constraint, busy, I/O and schema errors. `code()` is the
// primary result code (SQLITE_CONSTRAINT, ...), `extendedCode()` the extended one.
class DatabaseError : public Error {
public:
    DatabaseError(const QString& message, int code = 1, int extendedCode = 1)
        : Error(message), code_(code), extendedCode_(extendedCode) {}
    int code() const noexcept { return code_; }
    int extendedCode() const noexcept { return extendedCode_; }
    bool isConstraintViolation() const noexcept;
    bool isBusy() const noexcept;

private:
    int code_;
    int extendedCode_;
};

// The database file could not be opened as this program's database (missing folder,
// not a database, no write-ahead log). The message names the file.
class DatabaseOpenError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The notebook cannot be written because a side file of the database ("-journal", "-wal",
// "-shm") is not the database's own (a hard link, a symbolic link, a folder, a named pipe,
// another user's file): it is left as it is, and the message says which and why. The code
// is SQLITE_READONLY.
class SideFileError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The full-text index rejected a search pattern (its query syntax).
class FullTextQueryError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// A stored value could not be read as the field it maps to (a NULL in a required column,
// a text that is not a date, a missing column).
class RowDecodingError : public DatabaseError {
public:
    explicit RowDecodingError(const QString& message) : DatabaseError(message, 20 /*SQLITE_MISMATCH*/, 20) {}
};

// An update named a row that does not exist.
class RecordNotFoundError : public DatabaseError {
public:
    RecordNotFoundError(const QString& table, const QString& id)
        : DatabaseError(QStringLiteral("No row with id %1 in %2.").arg(id, table), 12 /*SQLITE_NOTFOUND*/, 12) {}
};

namespace sql {

class Connection;

// Stored text as the store reads it: UTF-8, invalid bytes replaced, and a U+FEFF at the
// start kept (QString::fromUtf8 drops it).
QString decodeText(std::string_view utf8);
// The same, into `out`, which has room for as many characters as `utf8` has bytes. The end
// of the characters written.
QChar* decodeTextInto(QChar* out, std::string_view utf8);

// The type of a column value in the current row.
enum class ValueType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

// One prepared statement. Arguments are bound by 1-based index; every value is bound, never
// spliced into SQL. A statement taken from a connection's cache goes back to it (reset and
// unbound) when destroyed; others are finalised.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bindNull(int index);
    void bind(int index, std::nullopt_t) { bindNull(index); }
    void bind(int index, const QString& text);
    void bind(int index, QStringView text);
    void bind(int index, const char* utf8);  // a literal; NULL for a null pointer
    void bindUtf8(int index, const QByteArray& utf8);
    void bind(int index, qint64 value);
    void bind(int index, int value) { bind(index, static_cast<qint64>(value)); }
    void bind(int index, double value);
    // Booleans are stored as 0 or 1. Only a real bool converts (no pointers).
    template <typename B>
        requires std::same_as<B, bool>
    void bind(int index, B value) { bind(index, static_cast<qint64>(value ? 1 : 0)); }
    // Dates are stored in the fixed-width UTC text form.
    void bind(int index, const QDateTime& date);
    template <typename T>
    void bind(int index, const std::optional<T>& value) {
        if (value) {
            bind(index, *value);
        } else {
            bindNull(index);
        }
    }
    // Binds every argument in order, starting at index 1.
    template <typename... Args>
    Statement& bindAll(const Args&... args) {
        int i = 1;
        (bind(i++, args), ...);
        return *this;
    }

    // Steps once: true when a row is ready, false when done. Throws on error.
    bool step();
    // Runs to completion, ignoring any rows.
    void run();
    // Resets to run again with new arguments (bindings are cleared too).
    void reset();

    int columnCount() const;
    // Index of the column named `name` in the result, or -1.
    int columnIndex(std::string_view name) const;
    const char* columnName(int index) const;
    ValueType columnType(int index) const;
    bool isNull(int index) const { return columnType(index) == ValueType::Null; }
    qint64 columnInt64(int index) const;
    double columnDouble(int index) const;
    // The column as text (UTF-8 decoded); the empty text for NULL.
    QString columnText(int index) const;
    // The raw UTF-8 bytes of a text column, valid until the next step or reset.
    std::string_view columnUtf8(int index) const;

    sqlite3_stmt* handle() const { return stmt_; }
    const char* sql() const;

private:
    friend class Connection;
    Statement(Connection* owner, sqlite3_stmt* stmt, bool cached);
    void check(int rc) const;
    void release();

    Connection* owner_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

// One SQLite connection. Not thread-safe: the pool hands each connection to one thread at
// a time.
class Connection {
public:
    enum class Mode { ReadWriteCreate, ReadWrite };

    // Opens `path`. Throws DatabaseError when the file cannot be opened.
    Connection(const QString& path, Mode mode = Mode::ReadWriteCreate);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs SQL text of one or more statements without arguments.
    void execute(std::string_view sql);
    // Runs one statement with bound arguments, ignoring its rows.
    template <typename... Args>
    void execute(std::string_view sql, const Args&... args) {
        Statement s = cached(sql);
        s.bindAll(args...);
        s.run();
    }
    // A statement prepared afresh (finalised when dropped).
    Statement prepare(std::string_view sql);
    // A statement from this connection's cache, prepared on first use.
    Statement cached(std::string_view sql);

    // Runs a one-row, one-column query and returns its integer (0 when there is no row or
    // the value is NULL).
    template <typename... Args>
    qint64 queryInt64(std::string_view sql, const Args&... args) {
        Statement s = cached(sql);
        s.bindAll(args...);
        if (!s.step() || s.isNull(0)) return 0;
        return s.columnInt64(0);
    }
    // Runs a one-row, one-column query and returns its text, if any.
    std::optional<QString> queryText(std::string_view sql);

    // The length in bytes of the text or blob in `column` of the row `rowid` of `table`,
    // read from the row's header: the value itself is not read, however long. Nothing
    // when there is no such row. Throws DatabaseError.
    std::optional<qint64> valueBytes(const char* table, const char* column, qint64 rowid);

    // Busy handling: wait up to `ms` for another connection's lock (0: fail at once).
    void setBusyTimeout(int ms);
    // Rows changed by the most recent INSERT, UPDATE or DELETE (not counting triggers).
    qint64 changes() const;
    bool inTransaction() const;
    QString path() const { return path_; }
    sqlite3* handle() const { return db_; }

    // Throws DatabaseError for a non-OK result code, with this connection's message.
    [[noreturn]] void fail(int rc, std::string_view context = {}) const;

private:
    friend class Statement;
    void giveBack(sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    QString path_;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A transaction on one connection: rolled back when destroyed without commit().
class Transaction {
public:
    enum class Kind { Deferred, Immediate, Exclusive };
    explicit Transaction(Connection& db, Kind kind = Kind::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    void rollback();

private:
    Connection& db_;
    bool open_ = false;
};

}  // namespace sql
}  // namespace qn
