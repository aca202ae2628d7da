/*
 * Converts between QDateTime and the UTC text `YYYY-MM-DD HH:MM:SS.mmm`, through milliseconds
 * since 1970 and its own day arithmetic. The zero-padded fixed width makes the order of stored
 * texts the order of the times, so SQL can sort them as text. parseDate accepts more than
 * formatDate writes: a date alone, a `T`, missing seconds, other fraction lengths and a zone
 * offset.
 */
#include "store/StoredDate.h"

#include <cmath>

#include "store/Sqlite.h"

namespace qn::sql {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years run from March here, which puts the leap day last. For 1970-01-01 y becomes 1969, era
    // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

struct Civil {
    qint64 year;
    unsigned month;
    unsigned day;
};

Civil civilFromDays(qint64 z) {
    z += 719468;
    // Shifts a negative z so that the division rounds down, where C++ alone would round towards
    // zero.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing, or an era's last day would spill over: doe 146096
    // gives 145999 / 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 y = static_cast<qint64>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool isLeap(qint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(qint64 y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, as it indexes the table; parseDate tests the month first.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Rounds down for negative values too: floorDiv(-1, 86400000) is -1, which leaves formatDate a
// msOfDay of 86399999, the last millisecond of 1969.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void put(char*& p, unsigned value, int digits) {
    // Fills from the right, so 7 in two digits is 07; higher digits that do not fit would be lost.
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    p += digits;
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, int n, unsigned& out) {
    if (pos + static_cast<size_t>(n) > s.size()) return false;
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[pos + static_cast<size_t>(i)];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += static_cast<size_t>(n);
    out = v;
    return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

QByteArray formatDate(const QDateTime& date) {
    if (!date.isValid()) throw DatabaseError(QStringLiteral("Cannot store an invalid date."));
    const qint64 ms = date.toMSecsSinceEpoch();
    const qint64 days = floorDiv(ms, 86400000);
    const qint64 msOfDay = ms - days * 86400000;
    const Civil c = civilFromDays(days);
    // A fifth digit or a sign would break the fixed width and with it the text order.
    if (c.year < 0 || c.year > 9999) {
        throw DatabaseError(QStringLiteral("Cannot store a date outside the years 0000 to 9999."));
    }
    QByteArray out(23, Qt::Uninitialized);
    char* p = out.data();
    put(p, static_cast<unsigned>(c.year), 4);
    *p++ = '-';
    put(p, c.month, 2);
    *p++ = '-';
    put(p, c.day, 2);
    *p++ = ' ';
    put(p, static_cast<unsigned>(msOfDay / 3600000), 2);
    *p++ = ':';
    put(p, static_cast<unsigned>(msOfDay / 60000 % 60), 2);
    *p++ = ':';
    put(p, static_cast<unsigned>(msOfDay / 1000 % 60), 2);
    *p++ = '.';
    put(p, static_cast<unsigned>(msOfDay % 1000), 3);
    return out;
}

std::optional<QDateTime> parseDate(std::string_view s) {
    size_t pos = 0;
    unsigned year = 0, month = 0, day = 0;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
        !expect(s, pos, '-') || !digits(s, pos, 2, day)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    qint64 ms = 0;
    qint64 offsetMs = 0;
    if (pos < s.size()) {
        if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
        ++pos;
        unsigned hour = 0, minute = 0, second = 0, millis = 0;
        if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute)) {
            return std::nullopt;
        }
        if (expect(s, pos, ':')) {
            if (!digits(s, pos, 2, second)) return std::nullopt;
            if (expect(s, pos, '.')) {
                int count = 0;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    // Digits past the third are dropped, not rounded: .1239 gives 123. The loop
                    // below pads short fractions: .5 gives 500.
                    if (count < 3) millis = millis * 10 + static_cast<unsigned>(s[pos] - '0');
                    ++count;
                    ++pos;
                }
                if (count == 0) return std::nullopt;
                for (int i = count; i < 3; ++i) millis *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        ms = ((static_cast<qint64>(hour) * 60 + minute) * 60 + second) * 1000 + millis;
        if (pos < s.size()) {
            const char sign = s[pos];
            if (sign == 'Z') {
                ++pos;
            } else if (sign == '+' || sign == '-') {
                ++pos;
                unsigned oh = 0, om = 0;
                if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om)) {
                    return std::nullopt;
                }
                if (oh > 23 || om > 59) return std::nullopt;
                // A '+' zone is ahead of UTC, so the offset is subtracted below: 01:30+02:00
                // becomes 23:30 of the day before. Without an offset the time is taken as UTC.
                offsetMs = (static_cast<qint64>(oh) * 60 + om) * 60000 * (sign == '+' ? 1 : -1);
            } else {
                return std::nullopt;
            }
        }
        if (pos != s.size()) return std::nullopt;
    }
    const qint64 total = daysFromCivil(year, month, day) * 86400000 + ms - offsetMs;
    return QDateTime::fromMSecsSinceEpoch(total, Qt::UTC);
}

QDateTime dateFromSeconds(double seconds) {
    // The bound keeps the product within 1e17 ms, well inside qint64, so llround cannot overflow.
    // The invalid date returned here is one formatDate refuses.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

}  // namespace qn::sql
