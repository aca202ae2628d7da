#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace qn::ui {

// A sheet's error line: caption text in the system red, word-wrapping, hidden until the
// sheet shows a failure in it.
QLabel* sheetErrorLine(const QString& name, QWidget* parent);

}  // namespace qn::ui
