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
