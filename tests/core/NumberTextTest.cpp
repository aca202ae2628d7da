/*
 * Fixes how numbers are turned into text, read back from it, and rounded for display. numberText
 * and readNumber form a pair: a finite double must survive the trip exactly, while "nan" and
 * "-inf" can be written but are refused on reading. The readers return an empty optional for text
 * they do not accept in full. The unit conversions take metres or seconds and round in different
 * ways.
 */
#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <limits>

#include "core/NumberText.h"

using namespace qn;

TEST(NumberText, WritesShortestRoundTripWithPointAndExponentRules) {
    // Whole numbers keep a ".0". Small values switch to an exponent between 0.0001 and 0.00005,
    // large ones between 1e15 and 1e16, and the exponent has at least two digits.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {12.0, "12.0"},          {37.7749, "37.7749"},   {-122.4194, "-122.4194"}, {42.36010, "42.3601"},
        {0.00005, "5e-05"},      {1.5e-05, "1.5e-05"},   {0.0001, "0.0001"},       {0.1, "0.1"},
        {0.0, "0.0"},            {-71.0, "-71.0"},       {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
        {1.0 / 3.0, "0.3333333333333333"}, {6.2, "6.2"}, {123456.789, "123456.789"}, {1e-300, "1e-300"},
    };
    for (const auto& c : cases) {
        const QString text = numberText(c.value);
        EXPECT_EQ(text.toStdString(), c.text);
        // Every finite text reads back as the same number.
        EXPECT_EQ(readNumber(text), c.value) << c.text;
    }
    EXPECT_EQ(numberText(std::nan("")), "nan");
    EXPECT_EQ(numberText(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberText, ReadsOnlyAWholeFiniteNumber) {
    EXPECT_EQ(readNumber(u"42.36"), 42.36);
    EXPECT_EQ(readNumber(u"-71"), -71.0);
    EXPECT_EQ(readNumber(u"+3"), 3.0);
    EXPECT_EQ(readNumber(u"1e3"), 1000.0);
    // Surrounding spaces, a decimal comma, a doubled sign and full-width digits are all refused,
    // and so is 1e999, which overflows a double.
    for (const char16_t* bad : {u"", u" 42.36", u"42.36 ", u"42,36", u"west", u"nan", u"inf", u"-inf", u"1e999",
                                u"+-1", u"++1", u"4 2", u"４２"}) {
        EXPECT_FALSE(readNumber(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    }
}

TEST(NumberText, ReadsSignedSixtyFourBitIntegersOnly) {
    EXPECT_EQ(readInteger(u"40"), 40);
    EXPECT_EQ(readInteger(u"+7"), 7);
    EXPECT_EQ(readInteger(u"-3"), -3);
    EXPECT_EQ(readInteger(u"9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(readInteger(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
    // The two long numbers lie one past each end of the qint64 range, so they must fail rather
    // than wrap or clamp.
    for (const char16_t* bad : {u"", u"+", u"-", u"9223372036854775808", u"-9223372036854775809", u"1.0", u" 1",
                                u"1 ", u"0x10", u"two", u"1e3"}) {
        EXPECT_FALSE(readInteger(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    }
    EXPECT_EQ(integerText(-42), "-42");
}

TEST(NumberText, ConvertsUnitsWithTheStatedRounding) {
    EXPECT_EQ(milesTenths(16093.4), 10.0);
    EXPECT_EQ(kilometresTenths(16093.4), 16.1);
    EXPECT_EQ(milesTenths(10000), 6.2);
    EXPECT_EQ(milesTenths(1673.7), 1.0);
    // A total has to be converted before it is rounded: 1673.7 m is 1.04 mi and gives 1.0, but
    // twice that is 2.08 mi and gives 2.1, not 2.0.
    EXPECT_EQ(milesTenths(2 * 1673.7), 2.1);
    // Halves go away from zero: 0.25 mi and -0.25 mi.
    EXPECT_EQ(milesTenths(0.25 * 1609.34), 0.3);
    EXPECT_EQ(milesTenths(-0.25 * 1609.34), -0.3);
    // Minutes are cut, not rounded: 599 s is 9.98 min and gives 9.
    EXPECT_EQ(wholeMinutes(599), 9);
    EXPECT_EQ(wholeMinutes(59.9), 0);
    EXPECT_EQ(wholeMinutes(3725), 62);
    // A value too large for qint64 saturates and NaN becomes 0, since casting either directly
    // would be undefined behaviour.
    EXPECT_EQ(wholeMinutes(1e300), std::numeric_limits<qint64>::max());
    EXPECT_EQ(wholeMinutes(std::nan("")), 0);
}
