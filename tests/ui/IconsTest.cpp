#include <gtest/gtest.h>

#include <QSet>

#include "support/WidgetTestSupport.h"
#include "ui/Icons.h"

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

}  // namespace
}  // namespace qn::ui
