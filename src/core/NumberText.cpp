/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which ignore the
 * locale. Writing takes the shortest round-trip digits in scientific form and lays them out again
 * as plain or exponent notation. Reading first narrows the text to ASCII bytes, then accepts it
 * only if the parser consumes it to the end. The remaining helpers round distances and cut seconds
 * down to minutes.
 */
#include "core/NumberText.h"

#include <QByteArray>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qn {

namespace {

// ASCII bytes of the text, or nothing when it holds any other character.
std::optional<QByteArray> asciiBytes(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() > 0x7f) return std::nullopt;
        out.append(static_cast<char>(c.unicode()));
    }
    return out;
}

}  // namespace

QString numberText(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Zero is handled apart because the magnitude test below would send it to exponent form; the
    // sign bit keeps -0.0 distinct.
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // The shortest round-trip digits in scientific form: "d[.ddd]e[+-]x".
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    // The exponent counts from the first digit: 12.5 arrives as 1.25e+01, giving digits 125 and
    // exponent 1.
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude < 1e-4 || magnitude >= 9007199254740992.0) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int e = std::abs(exponent);
        // Pads the exponent to at least two digits, as in 5e-05.
        if (e < 10) out += "0";
        out += std::to_string(e);
    } else if (exponent < 0) {
        out += "0.";
        // For 0.05 the digits are 5 and the exponent -2, so one zero goes between the point and
        // the digits.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // Number of digits before the point. With 12.5 it is 2, splitting 125 into 12 and 5; with
        // 1200 it is 4, so digits 12 get two zeros and then ".0".
        const size_t intLen = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            out += digits;
            out.append(intLen - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, intLen);
            out += '.';
            out.append(digits, intLen);
        }
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString integerText(qint64 value) { return QString::number(value); }

std::optional<double> readNumber(QStringView text) {
    const auto bytes = asciiBytes(text);
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    const char* begin = bytes->constData();
    const char* end = begin + bytes->size();
    // std::from_chars takes a leading minus but no plus, so the plus is skipped here, and a second
    // sign after it is refused.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-' || *begin == '+') return std::nullopt;
    }
    double value = 0;
    const auto r = std::from_chars(begin, end, value, std::chars_format::general);
    // Stopping before the end means trailing characters, such as the blank in "5 ". Values out of
    // a double's range fail through the error code.
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    // The parser also accepts the words inf and nan, which are refused here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<qint64> readInteger(QStringView text) {
    const auto bytes = asciiBytes(text);
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    const char* begin = bytes->constData();
    const char* end = begin + bytes->size();
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    // A sign alone is not a number.
    if (begin == end) return std::nullopt;
    for (const char* p = begin; p != end; ++p)
        if (*p < '0' || *p > '9') return std::nullopt;
    // Read the magnitude as unsigned so that the most negative value fits.
    unsigned long long magnitude = 0;
    const auto r = std::from_chars(begin, end, magnitude);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    constexpr auto maxPositive = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        // The magnitude 2^63 does not fit a qint64 before negation, so the minimum is returned
        // directly.
        if (magnitude == maxPositive + 1) return std::numeric_limits<qint64>::min();
        return -static_cast<qint64>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<qint64>(magnitude);
}

double milesTenths(double metres) { return std::round(metres / 1609.34 * 10.0) / 10.0; }

double kilometresTenths(double metres) { return std::round(metres / 1000.0 * 10.0) / 10.0; }

qint64 wholeMinutes(double seconds) {
    if (std::isnan(seconds)) return 0;
    // Truncates toward zero: 125 seconds give 2, and -90 give -1.
    const double minutes = std::trunc(seconds / 60.0);
    // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
    // This literal rounds to 2^63 as a double, the first value that no longer fits, hence the >=
    // comparison.
    if (minutes >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (minutes <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(minutes);
}

}  // namespace qn
