#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "ui/Theme.h"

namespace qn::ui {

// The dialog pane looks like a terminal in both appearances, so its colours are fixed
// sRGB values rather than palette roles.
namespace term {
QColor bg();           // transcript and slash list
QColor bgInput();      // input row
QColor bgHeader();     // breadcrumb
QColor green();        // prompt glyph, typed text, send symbol, welcome line, tier dot
QColor cyan();         // queue banner, breadcrumb buttons, assistant glyph, pills
QColor dimText();      // hints, secondary text, reply text
QColor border();       // pane border, dividers
QColor borderFocus();  // pane border while the input has focus
QColor red();          // the error mark and text, the stop symbol
}  // namespace term

// The system's monospaced font (a fixed-pitch one, see fixedPitchFont()) at the size of `style`.
QFont monoFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// The tint of a provider id as a colour (grey for ids without a tint of their own).
QColor providerTintColor(const QString& provider);

}  // namespace qn::ui
