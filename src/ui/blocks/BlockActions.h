#pragma once

#include <QString>
#include <functional>

#include "ui/Theme.h"

class QLabel;
class QToolButton;
class QWidget;

namespace qn::ui {

// What the block rows with translate and summarise actions share.

// The teal "Translate" button whose menu lists the target languages; picking one calls
// `pick` with it. Object names "translateButton" and "translateMenu".
QToolButton* translateMenuButton(TextStyle style, QWidget* parent, std::function<void(const QString& language)> pick);

// A red, word-wrapping caption2 line that shows an action's failure.
QLabel* actionErrorLine(const QString& name, QWidget* parent);

}  // namespace qn::ui
