#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "store/Sqlite.h"

namespace qn::sql {

// Reads the columns of the current row of a statement by the stored-form rules:
// - text: TEXT only; NULL or another type in a required column is a decoding error;
// - integer: INTEGER, or a REAL that holds a whole number in range;
// - floating point: REAL or INTEGER;
// - Boolean: a stored number, true when not zero;
// - date: TEXT in a date form (see parseDate), or a number of seconds since 1970 UTC.
// An optional field reads NULL as absent. Failures throw RowDecodingError naming the column.
class RowReader {
public:
    explicit RowReader(const Statement& s) : s_(s) {}

    // Index of a column of the result; throws RowDecodingError when it is not selected.
    int require(const char* column) const;

    void read(int i, QString& out) const;
    void read(int i, qint64& out) const;
    void read(int i, double& out) const;
    void read(int i, bool& out) const;
    void read(int i, QDateTime& out) const;
    // NULL reads as absent; anything else by the rule of T.
    template <typename T>
    void read(int i, std::optional<T>& out) const {
        if (s_.isNull(i)) {
            out.reset();
            return;
        }
        read(i, out.emplace());
    }

    template <typename T>
    T get(int i) const {
        T value{};
        read(i, value);
        return value;
    }

private:
    [[noreturn]] void fail(int i, const char* expected) const;
    const Statement& s_;
};

}  // namespace qn::sql
