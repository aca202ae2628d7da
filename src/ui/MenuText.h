#pragma once

#include <QString>

namespace qn::ui {

// User text (a folder's name, a model's name) as the text of a menu item, action or
// button: every "&" shows as itself instead of marking the next letter as a shortcut.
QString menuText(const QString& userText);

}  // namespace qn::ui
