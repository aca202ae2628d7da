#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qn {
class AppStore;
}

// The sidebar's looks: nested folders with favourites and a locked card, a search with
// its hits, and both tabs of the trash sheet. `shoot` takes the main window,
// `shootWidget` one widget (the trash sheet is a window of its own).
void shootSidebar(qn::AppStore& store, QWidget* window, const std::function<void(const QString&)>& shoot,
                  const std::function<void(const QString&, QWidget*)>& shootWidget);
