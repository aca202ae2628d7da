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
// A name the save panel reads as one file name: double quotes become single ones, path
// separators "-", line breaks and other control characters spaces; "Untitled" when
// nothing is left.
QString fileNameFrom(const QString& name);
QString cardSuggestedFileName(const CardRecord& card);  // "<name>.html"
QString folderSuggestedName(const FolderRecord& folder);
QString cardPanelMessage();                               // "Save card as HTML"
QString folderHTMLPanelMessage(qsizetype cardCount);
QString agentBundlePanelMessage(qsizetype cardCount);

// Toasts.
// "Exported "<name>" to <file name of destination>".
QString cardExported(const QString& name, const QString& destination);
QString folderExportedAsHTML(qsizetype cardCount);
QString agentBundleReady(const QString& destination);
QString exportFailed(const QString& reason);
// Appended to a folder export's toast when cards whose contents cannot be read were left out.
QString leftOut(qsizetype count);

}  // namespace qn::exporttexts
