/*
 * Picks one of two fixed shades for each signal colour, by whether the given palette is dark, and
 * keeps no state.
 */
#include "ui/capture/CaptureColors.h"

#include "ui/Theme.h"

namespace qn::ui {

QColor recordingRed(const QPalette& palette) { return isDark(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48); }

QColor warningOrange(const QPalette& palette) {
    return isDark(palette) ? QColor(255, 159, 10) : QColor(230, 126, 0);
}

QColor translationPurple(const QPalette& palette) {
    return isDark(palette) ? QColor(191, 90, 242) : QColor(175, 82, 222);
}

}  // namespace qn::ui
