#pragma once

#include <QColor>
#include <QPalette>

namespace qn::ui {

// The recording controls' signal colours. The palette has no red, orange or purple, and
// these carry meaning here (recording, warnings, translation), so they are fixed hues,
// lighter in the dark appearance.
QColor recordingRed(const QPalette& palette);
QColor warningOrange(const QPalette& palette);
QColor translationPurple(const QPalette& palette);

}  // namespace qn::ui
