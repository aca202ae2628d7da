#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>

namespace qn::ui {

// What the monospaced-font rule asks about the fonts of the machine.
struct MonospaceProbe {
    std::function<bool(const QString& family)> installed;   // a family of its own, not a substitute
    std::function<bool(const QString& family)> fixedPitch;  // every character has one advance width
};

// The family for text that must line up in columns: the desktop's monospaced family
// when its glyphs really share one advance width, otherwise the first installed
// fallback that does, otherwise the desktop's family after all.
QString chooseMonospaceFamily(const QString& desktopFamily, const QStringList& fallbacks, const MonospaceProbe& probe);

// The monospaced families tried, in order, when the desktop's is not fixed-pitch.
const QStringList& monospaceFallbacks();

// Whether text set in `font` gives every character one advance width (measured on the
// glyphs: fontconfig does not mark every monospaced font as fixed-pitch).
bool hasEqualAdvances(const QFont& font);

// `font` with its family replaced by an installed fixed-pitch one when its own glyphs
// are not fixed-pitch; size, weight and style are kept.
QFont withFixedPitchFamily(QFont font);

// The desktop's monospaced font (QFontDatabase::FixedFont), made fixed-pitch as above.
QFont fixedPitchFont();

}  // namespace qn::ui
