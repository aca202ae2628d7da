#pragma once

#include <QColor>
#include <QFont>

#include "ui/Icons.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace qn::ui {

// What the locked and the draft log views share: the header row, the dividers, the
// monospaced text, the menu buttons and the rounded frame.

struct LogHeader {
    QWidget* widget;    // "logHeader", on the control background
    QHBoxLayout* row;   // the caller adds the rest of the row after the line count
    QLabel* title;      // "logTitle"
    QLabel* lines;      // "logLines"
};
// The header: `symbol` at body height, the title, a dot and the line count.
LogHeader makeLogHeader(Symbol symbol, QWidget* parent);

// A one-pixel horizontal line between the parts of a log view.
QFrame* logDivider(QWidget* parent);

// The 11-point monospaced font of log text.
QFont logTextFont();

// A flat button that opens its (empty) menu at once and draws no menu arrow.
QToolButton* logMenuButton(QWidget* parent);

// Paints a log view's background and its rounded one-pixel `border`.
void paintLogFrame(QWidget* view, const QColor& border);
// Clips a log view to its rounded frame (call it on every resize).
void maskToLogFrame(QWidget* view);

}  // namespace qn::ui
