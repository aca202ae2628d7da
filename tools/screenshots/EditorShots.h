#pragma once

#include <QImage>
#include <QString>
#include <functional>

namespace qn {
class AppStore;
namespace ui {
class MainWindow;
}
}  // namespace qn

// The card editor's looks: the guide card, a card of thirty mixed blocks, the
// large-paste dialog. `shoot` takes the window; `shootImage` a picture made here.
void shootEditor(qn::AppStore& store, qn::ui::MainWindow* window, const std::function<void(const QString&)>& shoot,
                 const std::function<void(const QString&, const QImage&)>& shootImage);

// A card whose title is longer than the dialog pane's spell path, in a folder within a
// folder: the title gives way, the folders' names stay whole.
void shootLongTitle(qn::AppStore& store, const std::function<void(const QString&)>& shoot);
