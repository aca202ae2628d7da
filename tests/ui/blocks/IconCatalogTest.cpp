// The icon picker's tables, its search and its recent list.

#include <gtest/gtest.h>

#include <QSet>

#include "ui/blocks/IconCatalog.h"

namespace qn::ui::icons {
namespace {

TEST(IconCatalog, TablesHoldTheFixedIconsExactly) {
    EXPECT_EQ(categoryOrder(), (QStringList{"Status", "Places", "Work", "Ideas", "Goals", "World", "Symbols"}));
    // Counts run parallel to categoryOrder(), so a new or moved category changes this array, the
    // loop bound of 7 and both totals below. 124 is the plain sum. The set drops repeats, and 124
    // - 118 leaves the six icons that are listed twice.
    const int counts[] = {20, 16, 18, 16, 16, 15, 23};
    int total = 0;
    QSet<QString> distinct;
    for (int i = 0; i < 7; ++i) {
        const QStringList icons = categoryIcons(categoryOrder().at(i));
        EXPECT_EQ(icons.size(), counts[i]) << categoryOrder().at(i).toStdString();
        total += int(icons.size());
        for (const QString& icon : icons) distinct.insert(icon);
    }
    EXPECT_EQ(total, 124);
    EXPECT_EQ(distinct.size(), 118) << "six icons are in two categories";
    // "Recent" has no fixed table behind it, and category names are matched with their case, so
    // "status" finds nothing.
    EXPECT_TRUE(categoryIcons("Recent").isEmpty());
    EXPECT_TRUE(categoryIcons("status").isEmpty());
    EXPECT_EQ(searchIndex().size(), 47);

    // Variation selectors and the flag are kept exactly.
    EXPECT_EQ(categoryIcons("Status").at(2), QString::fromUtf8("\u26A0\uFE0F"));
    EXPECT_EQ(categoryIcons("Status").at(0), QString::fromUtf8("\u2713"));
    EXPECT_EQ(categoryIcons("World").at(3), QString::fromUtf8("\U0001F1FA\U0001F1F3"));
    EXPECT_EQ(categoryIcons("World").at(5), QString::fromUtf8("\u2764\uFE0F"));
    EXPECT_EQ(categoryIcons("Goals").at(13), QString::fromUtf8("\u2726"));
    int withSelector = 0;
    // The bool adds 1 for an icon that ends in U+FE0F. Counting over the distinct set keeps an
    // icon from two categories from counting twice.
    for (const QString& icon : distinct) withSelector += icon.endsWith(QChar(0xFE0F));
    EXPECT_EQ(withSelector, 20);
}

TEST(IconCatalog, SearchFindsEveryMatchingKeywordOnceInKeywordOrder) {
    const QStringList ar = searchResults("ar");
    // star, arrow, warning, car, heart, sparkle, square, chart: each icon once.
    EXPECT_EQ(QSet<QString>(ar.begin(), ar.end()).size(), ar.size());
    // The expectation is rebuilt from searchIndex() by substring match. A set has no order, so
    // this part proves which icons are found; the "arrow" and "book" checks below pin the order.
    QSet<QString> expected;
    for (const auto& [keyword, found] : searchIndex()) {
        if (keyword.contains("ar")) {
            for (const QString& i : found) expected.insert(i);
        }
    }
    EXPECT_EQ(QSet<QString>(ar.begin(), ar.end()), expected);
    EXPECT_EQ(ar.count(QString::fromUtf8("★")), 1);
    EXPECT_EQ(searchResults("arrow").mid(0, 2), (QStringList{"→", "←"}));
    EXPECT_TRUE(searchResults("Star").isEmpty()) << "the query arrives lower-cased";
    // The query is not trimmed: the trailing space has to match too, and no keyword contains it.
    EXPECT_TRUE(searchResults("star ").isEmpty());
    EXPECT_EQ(searchResults("book"), (QStringList{QString::fromUtf8("📚"), QString::fromUtf8("📖"), QString::fromUtf8("📝")}));
    // 📖 is reachable only through "book".
    for (const QString& c : categoryOrder()) EXPECT_FALSE(categoryIcons(c).contains(QString::fromUtf8("📖")));
    EXPECT_EQ(searchResults("zzz"), QStringList());
}

TEST(IconCatalog, RecentListMovesToFrontDropsRepeatsAndKeepsSixteen) {
    EXPECT_TRUE(recentIcons("").isEmpty());
    // Empty pieces between or after commas are skipped, so a damaged setting yields no blank
    // icons.
    EXPECT_EQ(recentIcons("a,,b,"), (QStringList{"a", "b"}));
    EXPECT_EQ(recordRecent("", "★"), "★");
    EXPECT_EQ(recordRecent("a,★,b,★", "★"), "★,a,b") << "every copy goes";
    QString raw;
    // Records 0 to 16 in turn. After 15 the list is full at sixteen; recording 16 puts it in front
    // and pushes out 0, which leaves 16 down to 1.
    for (int i = 0; i < 17; ++i) raw = recordRecent(raw, QString::number(i));
    const QStringList list = recentIcons(raw);
    EXPECT_EQ(list.size(), 16);
    EXPECT_EQ(list.first(), "16");
    EXPECT_EQ(list.last(), "1") << "the oldest is dropped";
}

}  // namespace
}  // namespace qn::ui::icons
