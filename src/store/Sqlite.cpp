/*
 * Wraps SQLite's C handles in objects that release them and turns failing result codes into
 * exceptions. A Connection hands out Statements; the caller binds, steps and reads columns, and
 * destruction gives a cached statement back to the connection's map or finalises it. A cached
 * statement is out of the map while in use, so two holders of the same text have separate cursors.
 * Statements keep a bare pointer to their Connection and must be gone before it. A Transaction
 * begins on construction and rolls back on destruction unless its commit succeeded.
 */
#include "store/Sqlite.h"

#include <QFile>
#include <QStringDecoder>
#include <sqlite3.h>

#include "store/StoredDate.h"

namespace qn {

// Connection::fail stores rc & 0xff as the code, so one comparison covers the different kinds of
// constraint: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
bool DatabaseError::isConstraintViolation() const noexcept { return code_ == SQLITE_CONSTRAINT; }
bool DatabaseError::isBusy() const noexcept { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

namespace sql {

namespace {

QStringDecoder storedTextDecoder() {
    // Stateless makes a sequence cut off at the end of the input an error to replace now, not
    // bytes held for a next call.
    return QStringDecoder(QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

}  // namespace

QString decodeText(std::string_view utf8) {
    QStringDecoder decoder = storedTextDecoder();
    return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

QChar* decodeTextInto(QChar* out, std::string_view utf8) {
    QStringDecoder decoder = storedTextDecoder();
    // The byte count is enough room because no UTF-8 sequence gives more UTF-16 units than it has
    // bytes: four bytes give a surrogate pair, two bytes one unit.
    return decoder.appendToBuffer(out, QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

// ---- Statement ---------------------------------------------------------------------------

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, bool cached)
    : owner_(owner), stmt_(stmt), cached_(cached) {}

Statement::~Statement() { release(); }

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(other.stmt_), cached_(other.cached_) {
    // The source must let go, or both destructors would release the same handle.
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        stmt_ = other.stmt_;
        cached_ = other.cached_;
        other.stmt_ = nullptr;
    }
    return *this;
}

void Statement::release() {
    if (!stmt_) return;
    if (cached_ && owner_) {
        owner_->giveBack(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) owner_->fail(rc);
}

void Statement::bindNull(int index) { check(sqlite3_bind_null(stmt_, index)); }

void Statement::bind(int index, const QString& text) { bind(index, QStringView(text)); }

void Statement::bind(int index, QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, as utf8 is gone when this
    // returns.
    check(sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, const char* utf8) {
    if (!utf8) {
        bindNull(index);
        return;
    }
    check(sqlite3_bind_text(stmt_, index, utf8, -1, SQLITE_TRANSIENT));
}

void Statement::bindUtf8(int index, const QByteArray& utf8) {
    check(sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind(int index, qint64 value) { check(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::bind(int index, double value) { check(sqlite3_bind_double(stmt_, index, value)); }

void Statement::bind(int index, const QDateTime& date) { bindUtf8(index, formatDate(date)); }

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // sqlite3_step returns the specific error code itself (v2 interface).
    owner_->fail(rc, sqlite3_sql(stmt_));
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // A reset repeats the error of the last step, which step has already thrown, so its result is
    // not checked. Bindings survive a reset and have to be cleared separately.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

int Statement::columnIndex(std::string_view name) const {
    const int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(stmt_, i);
        if (c && name == c) return i;
    }
    return -1;
}

const char* Statement::columnName(int index) const { return sqlite3_column_name(stmt_, index); }

ValueType Statement::columnType(int index) const {
    // The enum's numbers are SQLite's own type codes. Ask for the type before reading the text,
    // since a conversion leaves the reported type undefined.
    return static_cast<ValueType>(sqlite3_column_type(stmt_, index));
}

qint64 Statement::columnInt64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::columnDouble(int index) const { return sqlite3_column_double(stmt_, index); }

QString Statement::columnText(int index) const {
    // The text call comes first: it may convert the value to UTF-8, and the byte count then
    // belongs to the converted form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!p) return QString();
    return decodeText(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))));
}

std::string_view Statement::columnUtf8(int index) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!p) return {};
    return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

const char* Statement::sql() const { return sqlite3_sql(stmt_); }

// ---- Connection --------------------------------------------------------------------------

Connection::Connection(const QString& path, Mode mode) : path_(path) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    flags |= mode == Mode::ReadWriteCreate ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READWRITE;
    const QByteArray native = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(native.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still makes a handle, which carries the message, so it is read
        // before the close. The destructor does not run when a constructor throws, hence the close
        // here.
        const QString why = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseOpenError(QStringLiteral("Could not open the database %1: %2").arg(path, why), rc & 0xff, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // Finalise first: with statements left, sqlite3_close_v2 keeps the connection alive until the
    // last one is gone.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int rc, std::string_view context) const {
    const int extended = sqlite3_extended_errcode(db_);
    QString message = QString::fromUtf8(sqlite3_errmsg(db_));
    // The connection has no message of its own when the failing code was not recorded on it; the
    // text for rc stands in.
    if (message.isEmpty() || message == QLatin1String("not an error")) message = QString::fromUtf8(sqlite3_errstr(rc));
    // SQLite tells a full-text query it cannot parse from other errors only in its text;
    // it is told here, once, and callers catch the type.
    const bool fullTextQuery = (rc & 0xff) == SQLITE_ERROR && message.startsWith(QLatin1String("fts5:"));
    // The statement text only; bound values never appear in an error.
    if (!context.empty()) {
        message += QStringLiteral(" (in: %1)").arg(QString::fromUtf8(context.data(), static_cast<qsizetype>(context.size())).simplified().left(200));
    }
    if (fullTextQuery) throw FullTextQueryError(message, rc & 0xff, extended ? extended : rc);
    throw DatabaseError(message, rc & 0xff, extended ? extended : rc);
}

void Connection::execute(std::string_view sqlText) {
    // sqlite3_exec needs a terminated string.
    const std::string text(sqlText);
    char* err = nullptr;
    // The statements run in order; those before a failing one keep their effect unless a
    // transaction undoes them.
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (err) sqlite3_free(err);
    if (rc != SQLITE_OK) fail(rc, text);
}

Statement Connection::prepare(std::string_view sqlText) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sqlText.data(), static_cast<int>(sqlText.size()), 0, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, sqlText);
    if (!stmt) throw DatabaseError(QStringLiteral("Empty SQL statement."));
    return Statement(this, stmt, false);
}

Statement Connection::cached(std::string_view sqlText) {
    const auto it = cache_.find(std::string(sqlText));
    if (it != cache_.end()) {
        sqlite3_stmt* stmt = it->second;
        cache_.erase(it);  // checked out until the Statement gives it back
        return Statement(this, stmt, true);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sqlText.data(), static_cast<int>(sqlText.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, sqlText);
    if (!stmt) throw DatabaseError(QStringLiteral("Empty SQL statement."));
    return Statement(this, stmt, true);
}

void Connection::giveBack(sqlite3_stmt* stmt) {
    // The reset ends the statement's read, so an idle cached statement does not hold a lock or an
    // old snapshot.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const auto [it, inserted] = cache_.emplace(sqlite3_sql(stmt), stmt);
    if (!inserted) sqlite3_finalize(stmt);  // the same text was checked out twice
}

std::optional<QString> Connection::queryText(std::string_view sqlText) {
    Statement s = cached(sqlText);
    if (!s.step() || s.isNull(0)) return std::nullopt;
    return s.columnText(0);
}

void Connection::setBusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

qint64 Connection::changes() const { return sqlite3_changes64(db_); }

std::optional<qint64> Connection::valueBytes(const char* table, const char* column, qint64 rowid) {
    sqlite3_blob* blob = nullptr;
    const int rc = sqlite3_blob_open(db_, "main", table, column, rowid, 0, &blob);
    // A NULL or a number in the column also fails with SQLITE_ERROR, so only the message singles
    // out a missing row; the others throw.
    if (rc != SQLITE_OK) {  // no handle was made
        // No such row; any other error is the database's.
        if (rc == SQLITE_ERROR && QByteArray(sqlite3_errmsg(db_)).startsWith("no such rowid")) return std::nullopt;
        fail(rc, "sqlite3_blob_open");
    }
    const qint64 bytes = sqlite3_blob_bytes(blob);
    sqlite3_blob_close(blob);
    return bytes;
}

bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction -------------------------------------------------------------------------

Transaction::Transaction(Connection& db, Kind kind) : db_(db) {
    // Immediate takes the write lock here, so a busy database shows at BEGIN and not midway
    // through the work; Deferred waits for the first read or write.
    switch (kind) {
        case Kind::Deferred: db_.execute("BEGIN DEFERRED"); break;
        case Kind::Immediate: db_.execute("BEGIN IMMEDIATE"); break;
        case Kind::Exclusive: db_.execute("BEGIN EXCLUSIVE"); break;
    }
    open_ = true;
}

Transaction::~Transaction() {
    if (open_) rollback();
}

void Transaction::commit() {
    db_.execute("COMMIT");
    // Cleared only after COMMIT succeeded: if it throws, as on SQLITE_BUSY, the destructor still
    // rolls back.
    open_ = false;
}

void Transaction::rollback() {
    // The destructor calls this, perhaps while another exception unwinds, so ROLLBACK goes to
    // sqlite3_exec directly: a failure there is a dropped result code and not an exception.
    open_ = false;
    // A failed statement may already have ended the transaction; roll back only when one is open.
    if (db_.inTransaction()) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace sql
}  // namespace qn
