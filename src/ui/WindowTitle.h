#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "app/store/SidebarSelection.h"
#include "store/CardSummary.h"
#include "store/FolderRecord.h"
#include "store/OrderedCards.h"

namespace qn::ui {

// The main window's title for a selection: "<card title> — Orvex Razi" for a card,
// "<folder name> — Orvex Razi" for a folder (the name trimmed; "Untitled" or "Folder"
// when nothing is left), "Orvex Razi" when nothing is selected or the lists do not
// hold the selected id. A name longer than 80 characters shows its first 79 and "…".
QString mainWindowTitle(const std::optional<SidebarSelection>& selection, const OrderedCards& cards,
                    const QList<FolderRecord>& folders);

inline constexpr const char* kProductName = "Orvex Razi";

}  // namespace qn::ui
