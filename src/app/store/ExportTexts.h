#pragma once

#include <QString>

#include "store/CardRecord.h"
#include "store/FolderRecord.h"

namespace qn::exporttexts {

// The name a card is exported under: its title as stored, "Untitled" when empty.
QString cardName(const CardRecord& card);
// "All Cards" for the root folder, else the folder's name.
QString folderName(const FolderRecord& folder);

// The save panels: suggested names and messages.
QString cardSuggestedFileName(const CardRecord& card);  // "<name>.html"
QString cardPanelMessage();                               // "Save card as HTML"
QString folderHTMLPanelMessage(qsizetype cardCount);
QString agentBundlePanelMessage(qsizetype cardCount);

// Toasts.
QString cardExported(const QString& name);
QString folderExportedAsHTML(qsizetype cardCount);
QString agentBundleReady(const QString& destination);
QString exportFailed(const QString& reason);
// Appended to a folder export's toast when cards whose contents cannot be read were left out.
QString leftOut(qsizetype count);

}  // namespace qn::exporttexts
