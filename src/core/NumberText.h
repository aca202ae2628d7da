#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace qn {

// Numbers written into texts that are stored or shown (block metadata, tool results,
// messages) and read back from them. The texts never depend on the user's locale.

// The shortest decimal text that reads back as the same double, with ".0" after a
// whole number ("12.0", "-122.4194") and exponent form for magnitudes below 0.0001 or
// from 2^53 on ("5e-05", "1e+16"). Non-finite values: "nan", "inf", "-inf".
QString numberText(double value);

// Plain decimal digits with a leading "-" for negatives.
QString integerText(qint64 value);

// The whole text as one finite floating-point number (full stop as decimal point,
// optional sign and exponent); nothing when anything else is in the text, blanks
// included, and for infinities and not-a-number.
std::optional<double> readNumber(QStringView text);

// An optional "+" or "-" and one or more ASCII digits, nothing else, within the signed
// 64-bit range.
std::optional<qint64> readInteger(QStringView text);

// Metres as miles (1609.34 metres each) and as kilometres, each rounded to one decimal
// place, halves away from zero.
double milesTenths(double metres);
double kilometresTenths(double metres);

// Whole minutes of a number of seconds, the fraction dropped toward zero; values
// beyond the 64-bit range are clamped to it and not-a-number counts as 0.
qint64 wholeMinutes(double seconds);

}  // namespace qn
