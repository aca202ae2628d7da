#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSet>

#include "support/WidgetTestSupport.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

namespace qn::ui {
namespace {

TEST(Icons, EverySymbolHasOneRowAndADrawableFallback) {
    QSet<int> seen;
    QSet<QString> names;
    for (const SymbolEntry& e : symbolTable()) {
        EXPECT_FALSE(seen.contains(static_cast<int>(e.symbol))) << e.name;
        seen.insert(static_cast<int>(e.symbol));
        EXPECT_FALSE(names.contains(QLatin1String(e.name))) << e.name;
        names.insert(QLatin1String(e.name));
        EXPECT_EQ(symbolNamed(QLatin1String(e.name)), e.symbol) << e.name;
        EXPECT_EQ(&entryOf(e.symbol), &e);
        // Our own SVG draws something, and a tint keeps the shape.
        const QImage plain = pixmap(e.symbol, 24, QColor(Qt::red)).toImage();
        EXPECT_EQ(plain.size(), QSize(24, 24)) << e.name;
        EXPECT_FALSE(test::isBlank(plain.convertToFormat(QImage::Format_ARGB32))) << e.name;
        bool sawTint = false;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                const QColor c = plain.pixelColor(x, y);
                if (c.alpha() < 64) continue;
                EXPECT_EQ(c.rgb() & 0xffffff, QColor(Qt::red).rgb() & 0xffffff) << e.name;
                sawTint = true;
            }
        }
        EXPECT_TRUE(sawTint) << e.name;
        EXPECT_FALSE(icon(e.symbol).isNull()) << e.name;
    }
    EXPECT_FALSE(symbolNamed(QStringLiteral("no.such.symbol")).has_value());
}

TEST(Icons, TheApplicationIconIsBuiltIn) {
    const QIcon app(QStringLiteral(":/qn/app/orvex-note.svg"));
    EXPECT_FALSE(test::isBlank(app.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32)));
}

// A dark palette as a desktop may hand it over: the roles of text and background set,
// the placeholder left at the light default.
QPalette darkDesktopPalette() {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::WindowText, QColor(0xef, 0xf0, 0xf1));
    p.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
    p.setColor(QPalette::Text, QColor(0xef, 0xf0, 0xf1));
    p.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::ButtonText, QColor(0xef, 0xf0, 0xf1));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x71, 0x75));
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    return p;
}

// The mean lightness of the drawn pixels of an icon.
double inkLightness(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
    const QImage image = icon.pixmap(QSize(24, 24), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 200) continue;
            sum += c.lightnessF();
            ++n;
        }
    }
    return n ? sum / n : -1;
}

class RestoresPalette : public ::testing::Test {
protected:
    void TearDown() override {
        QApplication::setPalette(saved_);
        QCoreApplication::processEvents();
    }
    const QPalette saved_ = QApplication::palette();
};

using IconsFollowThePalette = RestoresPalette;

// Our symbols take the palette's text colour when they are drawn: light on a dark
// desktop, dark on a light one, dimmed when disabled, and again after a change at run time.
TEST_F(IconsFollowThePalette, SymbolsAreDrawnInTheTextColour) {
    const QIcon spells = icon(Symbol::wandAndStars);  // made once, drawn in either palette
    EXPECT_LT(inkLightness(spells), 0.3) << "light palette: dark symbols";
    QApplication::setPalette(darkDesktopPalette());
    EXPECT_GT(inkLightness(spells), 0.8) << "dark palette: light symbols";
    EXPECT_NEAR(inkLightness(spells, QIcon::Disabled), QColor(0x6e, 0x71, 0x75).lightnessF(), 0.02);
    EXPECT_EQ(symbolTint(QIcon::Normal), QColor(0xef, 0xf0, 0xf1));
    QApplication::setPalette(saved_);
    EXPECT_LT(inkLightness(spells), 0.3);
}

// A placeholder left black on a dark field is made readable, now and after every change
// of the palette; a readable one stays as the desktop chose it.
TEST_F(IconsFollowThePalette, PlaceholdersStayReadable) {
    const QPalette dark = darkDesktopPalette();
    const QPalette fixed = withReadablePlaceholders(dark);
    const QColor placeholder = fixed.color(QPalette::PlaceholderText);
    EXPECT_GT(placeholder.lightnessF(), dark.color(QPalette::Base).lightnessF() + 0.2);
    EXPECT_LT(placeholder.lightnessF(), dark.color(QPalette::Text).lightnessF());
    EXPECT_EQ(withReadablePlaceholders(fixed), fixed);
    EXPECT_EQ(withReadablePlaceholders(saved_), saved_) << "the light palette's placeholder is readable";

    keepPlaceholdersReadable(*qApp);
    QApplication::setPalette(dark);  // a desktop switching to dark at run time
    QCoreApplication::processEvents();
    QLineEdit search;
    search.setPlaceholderText("Search cards");
    EXPECT_EQ(search.palette().color(QPalette::PlaceholderText), placeholder);
}

}  // namespace
}  // namespace qn::ui
