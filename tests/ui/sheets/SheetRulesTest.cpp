/*
 * Checks the text and enabling rules behind the map and URL sheets without building a widget or a
 * store. The first test covers trimming and the conditions for adding a pin or a route; the second
 * covers address parsing, captions and the order of the picked images.
 */
#include <gtest/gtest.h>

#include "ui/sheets/SheetRules.h"

namespace qn::ui {
namespace {

TEST(SheetRules, TrimmingKeepsLineBreaks) {
    EXPECT_EQ(trimBlanks(QStringLiteral(" \t Paris \u00a0")), "Paris");
    // Spaces, tabs and U+00A0 are cut at the ends but a newline is not, and the double space
    // inside the next example stays.
    EXPECT_EQ(trimBlanks(QStringLiteral("\nParis\n")), "\nParis\n");
    EXPECT_EQ(trimBlanks(QStringLiteral("  1 Main  St ")), "1 Main  St");
    EXPECT_FALSE(MapSheetRules::canAddPin(QStringLiteral(" \t "), false));
    // The text is good here, so the flag alone turns the answer to false, as it does for the route
    // below.
    EXPECT_FALSE(MapSheetRules::canAddPin(QStringLiteral("Paris"), true));
    EXPECT_TRUE(MapSheetRules::canAddPin(QStringLiteral("Paris"), false));
    EXPECT_FALSE(MapSheetRules::canAddRoute(QStringLiteral("A"), QStringLiteral(" "), false));
    EXPECT_TRUE(MapSheetRules::canAddRoute(QStringLiteral("A"), QStringLiteral("B"), false));
    EXPECT_FALSE(MapSheetRules::canAddRoute(QStringLiteral("A"), QStringLiteral("B"), true));
}

TEST(SheetRules, IngestAddresses) {
    using R = URLIngestRules;
    EXPECT_EQ(R::trimmed(QStringLiteral(" \thttps://a.example/x \t")), "https://a.example/x");
    EXPECT_FALSE(R::canIngest(QStringLiteral("  \t ")));
    const std::pair<const char*, bool> cases[] = {
        {"https://a.example/x", true}, {"ftp://a.example/x", true},  // the fetch refuses it later
        {"example.com", false},        {"example.com/path", false},
        {"http://exa mple.com", false}, {"", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(R::parse(QString::fromUtf8(text)).has_value(), ok) << text;
    EXPECT_EQ(R::pickerTitle("https://news.example/a?b=1"), "Select images from news.example");
    // mailto:x has no host to name, so the title falls back to the whole address.
    EXPECT_EQ(R::pickerTitle("mailto:x"), "Select images from mailto:x");
    EXPECT_EQ(R::foundCaption(1), QStringLiteral("1 image found \u2014 tap to select"));
    EXPECT_EQ(R::foundCaption(3), QStringLiteral("3 images found \u2014 tap to select"));
    EXPECT_EQ(R::saveButtonText(0), "Save text only");
    EXPECT_EQ(R::saveButtonText(1), "Save 1 image + text");
    EXPECT_EQ(R::saveButtonText(2), "Save 2 images + text");
    const QList<QUrl> found{QUrl("https://a/1.png"), QUrl("https://a/2.png"), QUrl("https://a/3.png")};
    // The order of the page, not of ticking.
    EXPECT_EQ(R::tickedInOrder(found, {QUrl("https://a/3.png"), QUrl("https://a/1.png")}),
              (QStringList{"https://a/1.png", "https://a/3.png"}));
}

}  // namespace
}  // namespace qn::ui
