#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;
class QFrame;
class QPushButton;
class QWidget;

namespace qn::ui {

// Colours by meaning. Every view takes its colours from here, so light and dark
// appearances follow the palette; accent is the palette's Highlight.
enum class ColorRole {
    label,              // primary text
    secondaryLabel,     // dimmer text
    tertiaryLabel,      // dimmest text
    accent,             // the palette's Highlight
    controlBackground,  // behind controls (Button)
    textBackground,     // behind editable text (Base)
    windowBackground,   // the window (Window)
    separator,          // thin lines
    green,              // the system green: success, updates
    red,                // the system red: errors, destructive actions
};

// The colour of `role` in `palette` (the application's palette by default).
QColor color(ColorRole role, const QPalette& palette);
QColor color(ColorRole role);
// `c` with its alpha set to `opacity` (0..1).
QColor withOpacity(QColor c, double opacity);
// True when the palette's window is darker than its text.
bool isDark(const QPalette& palette);

// Text styles. Sizes are relative to the application font, which is the body style.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// The font of `style` derived from the application font (or `base`), at `weight`.
QFont styleFont(TextStyle style, QFont::Weight weight = QFont::Normal);
QFont styleFont(TextStyle style, QFont::Weight weight, const QFont& base);

// Layout sizes are written in points of a 13-point body font; px() turns such a size
// into pixels for the application font actually in use, so the layout scales with it.
int px(double points);
double pxF(double points);
// The inverse: pixels of the current font back to layout points.
double points(double pixels);

// Sets the text colour of `w` (WindowText and Text) to `role`, or to `c`.
void setTextRole(QWidget* w, ColorRole role);
void setTextColor(QWidget* w, const QColor& c);
// Sets the background of `w` to `c` and turns on its auto-fill.
void setBackground(QWidget* w, const QColor& c);
// A plain horizontal line one pixel high in the separator colour.
QFrame* separatorLine(QWidget* parent);
// The look of a prominent button: its label in the highlighted-text colour on the accent.
void setAccentFill(QPushButton* button);

// The appearances the application can be shown in. `system` leaves the platform's
// palette alone; light and dark install the Fusion style with a fixed palette (used by
// the screenshot run and tests, which must not depend on the desktop).
enum class Appearance { system, light, dark };
void applyAppearance(QApplication& app, Appearance appearance);

// `palette` with a placeholder-text colour that can be read on its text background: a
// desktop palette that leaves it at a light default (black on a dark field) gets the
// text colour blended into the background, in every colour group; a readable one stays.
QPalette withReadablePlaceholders(const QPalette& palette);
// Keeps the application's palette so, now and whenever the palette changes.
void keepPlaceholdersReadable(QApplication& app);

}  // namespace qn::ui
