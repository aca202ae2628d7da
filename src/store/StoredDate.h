#pragma once

#include <QByteArray>
#include <QDateTime>
#include <optional>
#include <string_view>

namespace qn::sql {

// The stored text form of a date: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, fixed width and
// zero-padded, so that text order is time order. Milliseconds are kept, finer parts are
// not. Throws DatabaseError for an invalid date or one outside the years 0000 to 9999.
QByteArray formatDate(const QDateTime& date);

// Reads a stored date text: "yyyy-MM-dd", optionally followed by " " or "T" and a time
// "HH:mm", optionally ":ss", optionally "." and one or more fraction digits (the first
// three count), optionally ending in "Z" or "+hh:mm" / "-hh:mm". Without a suffix the time
// is UTC. Nothing for any other text (a time without a date included).
std::optional<QDateTime> parseDate(std::string_view text);

// A date stored as a number: seconds since 1970-01-01 00:00:00 UTC.
QDateTime dateFromSeconds(double seconds);

}  // namespace qn::sql
