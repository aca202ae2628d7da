#include <gtest/gtest.h>

#include "core/TextTrim.h"

namespace qn {
namespace {

TEST(TextTrimTest, SpacesAndTabsAgainstBlanks) {
    struct Case {
        QString in;
        QString spacesAndTabs;
        QString blanks;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"\t a  b \t", "a  b", "a  b"},
        // A no-break or em space is a blank but not a space.
        {QStringLiteral("\u00a0x\u2003"), QStringLiteral("\u00a0x\u2003"), "x"},
        {QStringLiteral(" \u00a0 x"), QStringLiteral("\u00a0 x"), "x"},
        // Line breaks stay with both.
        {"\n x \n", "\n x \n", "\n x \n"},
        {" \r\n", "\r\n", "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::trimSpacesAndTabs(c.in), c.spacesAndTabs) << c.in.toStdString();
        EXPECT_EQ(text::trimBlanks(c.in), c.blanks) << c.in.toStdString();
    }
}

}  // namespace
}  // namespace qn
