// The one title rule of every writer: one line, a name's length, nothing but spaces is no title.

#include <gtest/gtest.h>

#include <QList>

#include "blocks/CardTitle.h"

namespace qn {
namespace {

TEST(CardTitle, OneLineOfANamesLengthAndNoBlankTitle) {
    struct Case {
        QString given, stored;
    };
    const QString max(kCardTitleMaxLength, QLatin1Char('m'));
    const QString justUnder(kCardTitleMaxLength - 1, QLatin1Char('m'));
    const QList<Case> cases{
        {"Trip", "Trip"},
        {"Line one\nline two\r\nthree\tfour", "Line one line two  three four"},
        {QString::fromUtf8("a\u2028b\u2029c"), "a b c"},
        {max + "overflow", max},
        // Never half of a character written with two code units.
        {justUnder + QString::fromUtf8("😀"), justUnder},
        {" \t\n\u00a0 ", ""},
        {"", ""},
        {"  padded  ", "  padded  "},
    };
    for (const Case& c : cases) EXPECT_EQ(cardTitle(c.given), c.stored) << c.given.left(40).toStdString();
    // A longer stored title has room for itself: an edit of it is not cut.
    const QString long499(499, QLatin1Char('t'));
    EXPECT_EQ(titleRoom(long499), 499);
    EXPECT_EQ(titleRoom("short"), kCardTitleMaxLength);
    EXPECT_EQ(cardTitle(long499 + "x", titleRoom(long499 + "x")), long499 + "x");
}

}  // namespace
}  // namespace qn
