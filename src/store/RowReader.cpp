/*
 * Turns the columns of a statement's current row into C++ values, checking the stored type first
 * because SQLite would otherwise convert silently, for example text to 0. A value that breaks the
 * rule of its type ends in fail(), which throws before the output is assigned.
 */
#include "store/RowReader.h"

#include <cmath>

#include "store/StoredDate.h"

namespace qn::sql {

// RecordMapping's Reader calls this once per mapped column, so a missing column is reported before
// any record is built.
int RowReader::require(const char* column) const {
    const int i = s_.columnIndex(column);
    if (i < 0) throw RowDecodingError(QStringLiteral("Column %1 is missing from the row.").arg(QLatin1String(column)));
    return i;
}

void RowReader::fail(int i, const char* expected) const {
    const char* name = s_.columnName(i);
    const char* got = "";
    switch (s_.columnType(i)) {
        case ValueType::Null: got = "NULL"; break;
        case ValueType::Integer: got = "an integer"; break;
        case ValueType::Real: got = "a real number"; break;
        case ValueType::Text: got = "text"; break;
        case ValueType::Blob: got = "a blob"; break;
    }
    // Gives, for example, "Column is_private holds NULL where a Boolean number is expected."
    throw RowDecodingError(QStringLiteral("Column %1 holds %2 where %3 is expected.")
                               .arg(QString::fromUtf8(name ? name : "?"), QLatin1String(got), QLatin1String(expected)));
}

void RowReader::read(int i, QString& out) const {
    if (s_.columnType(i) != ValueType::Text) fail(i, "text");
    out = s_.columnText(i);
}

void RowReader::read(int i, qint64& out) const {
    switch (s_.columnType(i)) {
        case ValueType::Integer: out = s_.columnInt64(i); return;
        case ValueType::Real: {
            const double d = s_.columnDouble(i);
            // The upper bound is exclusive because the literal is 2^63 as a double, one more than
            // qint64 can hold; the cast would be undefined there. -2^63 itself fits.
            if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
                out = static_cast<qint64>(d);
                return;
            }
            break;
        }
        default: break;
    }
    fail(i, "an integer");
}

void RowReader::read(int i, double& out) const {
    const ValueType t = s_.columnType(i);
    if (t != ValueType::Real && t != ValueType::Integer) fail(i, "a number");
    out = s_.columnDouble(i);
}

void RowReader::read(int i, bool& out) const {
    switch (s_.columnType(i)) {
        case ValueType::Integer: out = s_.columnInt64(i) != 0; return;
        // Any fraction counts as true: 0.5 is not cut to 0 first.
        case ValueType::Real: out = s_.columnDouble(i) != 0.0; return;
        default: fail(i, "a Boolean number");
    }
}

void RowReader::read(int i, QDateTime& out) const {
    switch (s_.columnType(i)) {
        case ValueType::Text: {
            if (std::optional<QDateTime> d = parseDate(s_.columnUtf8(i))) {
                out = *d;
                return;
            }
            // fail() never returns, so unparsable text does not run on into the numeric case.
            fail(i, "a date");
        }
        case ValueType::Integer:
        case ValueType::Real: {
            QDateTime d = dateFromSeconds(s_.columnDouble(i));
            if (d.isValid()) {
                out = d;
                return;
            }
            break;
        }
        default: break;
    }
    fail(i, "a date");
}

}  // namespace qn::sql
