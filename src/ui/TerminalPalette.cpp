/*
 * Supplies the fixed colours of the terminal look, a monospaced font in the theme's text sizes,
 * and provider tints as colours.
 */
#include "ui/TerminalPalette.h"

#include "app/store/ProviderDefaults.h"
#include "ui/MonospaceFont.h"

namespace qn::ui {

namespace {
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
}  // namespace

namespace term {
QColor bg() { return rgb(0.07, 0.09, 0.11); }
QColor bgInput() { return rgb(0.05, 0.07, 0.09); }
QColor bgHeader() { return rgb(0.09, 0.11, 0.14); }
QColor green() { return rgb(0.18, 0.90, 0.40); }
QColor cyan() { return rgb(0.20, 0.85, 0.95); }
QColor dimText() { return rgb(0.55, 0.65, 0.70); }
QColor border() { return rgb(0.15, 0.55, 0.30); }
QColor borderFocus() { return rgb(0.18, 0.90, 0.40); }
// The system red, fixed like the rest of the terminal palette.
QColor red() { return rgb(1.0, 0.23, 0.19); }
}  // namespace term

QFont monoFont(TextStyle style, QFont::Weight weight) {
    // Only the size is taken from this font; the family comes from fixedPitchFont().
    const QFont sized = styleFont(style, weight);
    QFont f = fixedPitchFont();
    f.setStyleHint(QFont::Monospace);
    // A font has its size in pixels or in points, and pixelSize() is -1 for one set in points, so
    // the size is copied in the unit styleFont() used.
    if (sized.pixelSize() > 0) f.setPixelSize(sized.pixelSize());
    else f.setPointSizeF(sized.pointSizeF());
    f.setWeight(weight);
    return f;
}

QColor providerTintColor(const QString& provider) {
    const ProviderTint t = providerTint(provider);
    return rgb(t.red, t.green, t.blue);
}

}  // namespace qn::ui
