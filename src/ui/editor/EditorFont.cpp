/*
 * Keeps the editor font size in QSettings rather than in a member, so points() reads the stored
 * value afresh, and announces changes through one process-wide object.
 */
#include "ui/editor/EditorFont.h"

#include <QApplication>
#include <QFontInfo>
#include <QSettings>
#include <algorithm>

#include "core/SettingsKeys.h"

namespace qn::ui {

namespace {
const QString kKey = settingskeys::editorFontPt;
}

EditorFont& EditorFont::instance() {
    static EditorFont* font = new EditorFont;  // lives as long as the process
    return *font;
}

double EditorFont::points() {
    bool ok = false;
    const double v = QSettings().value(kKey).toDouble(&ok);
    return ok && v > 0 ? v : kDefault;
}

void EditorFont::setPoints(double value) {
    const double clamped = std::clamp(value, kMin, kMax);
    // An absent key also reads as 13, so without contains() a first call with 13 would store
    // nothing.
    if (clamped == points() && QSettings().contains(kKey)) return;
    QSettings().setValue(kKey, clamped);
    Q_EMIT instance().pointsChanged(clamped);
}

double EditorFont::zoomed(double start, double scale) { return std::clamp(start * scale, kMin, kMax); }

QFont EditorFont::font(double value) {
    QFont f = QApplication::font();
    // QFontInfo gives points even for a font sized in pixels; a 10-point body with value 26 gives
    // 20.
    const double body = QFontInfo(f).pointSizeF();
    f.setPointSizeF(std::max(1.0, (body > 0 ? body : kDefault) * value / kDefault));
    return f;
}

}  // namespace qn::ui
