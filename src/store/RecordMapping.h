#pragma once

#include <QList>
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "store/RowReader.h"
#include "store/Sqlite.h"

namespace qn::sql {

// One field of a record and the column it maps to.
template <typename R, typename T>
struct Column {
    const char* name;
    T R::*member;
};

// Maps a record type to the rows of one table, field by field and by column name. The
// first column is the primary key `id`. Writing binds every field (an absent optional as
// NULL); reading resolves the column indices of a statement once and then reads each row.
template <typename R, typename... Ts>
class RecordMapping {
public:
    explicit RecordMapping(const char* table, Column<R, Ts>... columns)
        : table_(table), columns_(columns...) {
        std::string names, marks, sets;
        std::apply(
            [&](const auto&... c) {
                ((names += (names.empty() ? "" : ", "), names += c.name), ...);
                ((marks += (marks.empty() ? "?" : ", ?"), void(c)), ...);
                ((std::string_view(c.name) == "id" ? void()
                                                   : void((sets += (sets.empty() ? "" : ", "), sets += c.name, sets += " = ?"))),
                 ...);
            },
            columns_);
        insertSQL_ = "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")";
        updateSQL_ = "UPDATE " + std::string(table) + " SET " + sets + " WHERE id = ?";
        selectSQL_ = "SELECT * FROM " + std::string(table);
        selectByIdSQL_ = selectSQL_ + " WHERE id = ?";
    }

    const char* table() const { return table_; }
    // "INSERT INTO <table> (<every column>) VALUES (?, ...)": no conflict clause.
    const std::string& insertSQL() const { return insertSQL_; }
    // "UPDATE <table> SET <every column but id> = ? ... WHERE id = ?".
    const std::string& updateSQL() const { return updateSQL_; }
    // "SELECT * FROM <table>".
    const std::string& selectSQL() const { return selectSQL_; }
    // "SELECT * FROM <table> WHERE id = ?".
    const std::string& selectByIdSQL() const { return selectByIdSQL_; }

    void bindInsert(Statement& s, const R& r) const {
        int i = 1;
        std::apply([&](const auto&... c) { (s.bind(i++, r.*(c.member)), ...); }, columns_);
    }

    void bindUpdate(Statement& s, const R& r) const {
        int i = 1;
        std::apply(
            [&](const auto&... c) {
                ((std::string_view(c.name) == "id" ? void() : s.bind(i++, r.*(c.member))), ...);
            },
            columns_);
        s.bind(i, r.id);
    }

    // Reads the rows of a statement whose columns include every mapped column.
    class Reader {
    public:
        Reader(const RecordMapping& m, const Statement& s) : m_(m), row_(s) {
            size_t k = 0;
            std::apply([&](const auto&... c) { ((index_[k++] = row_.require(c.name)), ...); }, m_.columns_);
        }
        R read() const {
            R r;
            size_t k = 0;
            std::apply([&](const auto&... c) { (row_.read(index_[k++], r.*(c.member)), ...); }, m_.columns_);
            return r;
        }

    private:
        const RecordMapping& m_;
        RowReader row_;
        std::array<int, sizeof...(Ts)> index_{};
    };

    // Inserts one row from every field of `r` (no conflict clause).
    void insert(Connection& db, const R& r) const {
        Statement s = db.cached(insertSQL_);
        bindInsert(s, r);
        s.run();
    }

    // Writes every field of `r` into the row with its id; returns whether a row had that id.
    bool update(Connection& db, const R& r) const {
        Statement s = db.cached(updateSQL_);
        bindUpdate(s, r);
        s.run();
        return db.changes() != 0;
    }

    // Runs a query that selects every mapped column, with bound arguments.
    template <typename... Args>
    QList<R> fetchAll(Connection& db, const std::string& sqlText, const Args&... args) const {
        Statement s = db.cached(sqlText);
        s.bindAll(args...);
        return readAll(s);
    }
    template <typename... Args>
    std::optional<R> fetchOne(Connection& db, const std::string& sqlText, const Args&... args) const {
        Statement s = db.cached(sqlText);
        s.bindAll(args...);
        return readOne(s);
    }

    // Steps the statement to its end; every row becomes a record.
    QList<R> readAll(Statement& s) const {
        QList<R> out;
        if (!s.step()) return out;
        const Reader reader(*this, s);
        do {
            out.append(reader.read());
        } while (s.step());
        return out;
    }

    // The first row, if any.
    std::optional<R> readOne(Statement& s) const {
        if (!s.step()) return std::nullopt;
        return Reader(*this, s).read();
    }

private:
    const char* table_;
    std::tuple<Column<R, Ts>...> columns_;
    std::string insertSQL_, updateSQL_, selectSQL_, selectByIdSQL_;
};

}  // namespace qn::sql
