#pragma once

#include <QFont>
#include <QObject>

namespace qn::ui {

// The editor font size "editorFontPt" (points of a 13-point body, 13 when absent),
// shared by every card editor and kept across launches. Only the zoom gesture writes it.
class EditorFont : public QObject {
    Q_OBJECT
public:
    static constexpr double kDefault = 13;
    static constexpr double kMin = 10;
    static constexpr double kMax = 26;

    static EditorFont& instance();
    static double points();
    // Stores the size (clamped) and tells every editor.
    static void setPoints(double points);
    // The size a zoom by `scale` gives from the size at the gesture's start, clamped.
    static double zoomed(double start, double scale);
    // The application font scaled to `points` (13 = the application font).
    static QFont font(double points);

Q_SIGNALS:
    void pointsChanged(double points);
};

}  // namespace qn::ui
