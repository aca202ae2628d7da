#include <gtest/gtest.h>

#include <QFontInfo>
#include <QHash>

#include "ui/MonospaceFont.h"
#include "ui/TerminalPalette.h"

namespace qn::test {
namespace {

// A machine's fonts as the rule sees them: which families are installed and which
// have one advance width.
struct FakeFont {
    bool installed;
    bool fixedPitch;
};

ui::MonospaceProbe probeOf(const QHash<QString, FakeFont>& fonts) {
    return {[fonts](const QString& f) { return fonts.value(f).installed; },
            [fonts](const QString& f) { return fonts.value(f).fixedPitch; }};
}

TEST(MonospaceFont, KeepsAFixedPitchDesktopFamilyElseTakesTheFirstInstalledFixedPitchFallback) {
    const QStringList fallbacks{"Gone Mono", "Wide Mono", "Good Mono", "Later Mono"};
    const QHash<QString, FakeFont> machine{
        {"Gone Mono", {false, true}},  // measured fixed only because a substitute stood in
        {"Wide Mono", {true, false}},
        {"Good Mono", {true, true}},
        {"Later Mono", {true, true}},
    };
    struct Case {
        const char* what;
        QString desktop;
        FakeFont desktopFont;
        QString expected;
    };
    const Case cases[] = {
        {"the desktop's family is fixed-pitch", "Desk Mono", {true, true}, "Desk Mono"},
        {"a generic alias that measures fixed-pitch is kept", "monospace", {false, true}, "monospace"},
        {"a proportional desktop family", "monospace", {false, false}, "Good Mono"},
        {"a desktop family marked mono that is not", "Desk Mono", {true, false}, "Good Mono"},
    };
    for (const Case& c : cases) {
        QHash<QString, FakeFont> fonts = machine;
        fonts.insert(c.desktop, c.desktopFont);
        EXPECT_EQ(ui::chooseMonospaceFamily(c.desktop, fallbacks, probeOf(fonts)), c.expected) << c.what;
    }
    // No fallback fits: the desktop's family after all, not an empty name.
    const QHash<QString, FakeFont> none{{"Wide Mono", {true, false}}};
    EXPECT_EQ(ui::chooseMonospaceFamily("Desk Sans", fallbacks, probeOf(none)), "Desk Sans");
}

// Measured on the glyphs of the tests' fonts (DejaVu).
TEST(MonospaceFont, MeasuresAdvanceWidthsOnTheGlyphs) {
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(13);
    EXPECT_TRUE(ui::hasEqualAdvances(mono));
    mono.setWeight(QFont::Bold);
    EXPECT_TRUE(ui::hasEqualAdvances(mono));
    QFont sans("DejaVu Sans");
    sans.setPixelSize(13);
    EXPECT_FALSE(ui::hasEqualAdvances(sans));
}

TEST(MonospaceFont, AProportionalFontGetsAnInstalledFixedPitchFamilyAndKeepsItsSize) {
    QFont sans("DejaVu Sans");
    sans.setPixelSize(17);
    sans.setWeight(QFont::DemiBold);
    const QFont fixed = ui::withFixedPitchFamily(sans);
    EXPECT_EQ(QFontInfo(fixed).family(), "DejaVu Sans Mono");
    EXPECT_TRUE(ui::hasEqualAdvances(fixed));
    EXPECT_EQ(fixed.pixelSize(), 17);
    EXPECT_EQ(fixed.weight(), QFont::DemiBold);

    // A fixed-pitch family, named through the generic alias, stays as the desktop set it.
    QFont generic("monospace");
    generic.setPixelSize(13);
    EXPECT_EQ(ui::withFixedPitchFamily(generic).families(), generic.families());
}

TEST(MonospaceFont, TerminalTextIsFixedPitch) {
    for (const ui::TextStyle style : {ui::TextStyle::body, ui::TextStyle::caption, ui::TextStyle::caption2}) {
        EXPECT_TRUE(ui::hasEqualAdvances(ui::monoFont(style)));
        EXPECT_TRUE(ui::hasEqualAdvances(ui::monoFont(style, QFont::Bold)));
    }
    EXPECT_TRUE(ui::hasEqualAdvances(ui::fixedPitchFont()));
}

}  // namespace
}  // namespace qn::test
