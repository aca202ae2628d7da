#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include "export/Exporter.h"
#include "store/CardRecord.h"
#include "store/FolderRecord.h"

namespace qn {

class AppStore;

// Exporting a card as an HTML page and a folder as HTML pages or as a Markdown bundle
// for a coding agent. Made and owned by AppStore; lives on the main thread.
class ExportService : public QObject {
    Q_OBJECT
public:
    explicit ExportService(AppStore& store);

    // The cards a folder export writes (every live card for the root folder, else the
    // folder's direct cards, in card-list order) and how many were left out because
    // their contents cannot be read.
    struct FolderExport {
        QList<CardEntry> cards;
        qsizetype unreadable = 0;
    };
    FolderExport folderExportCards(const FolderRecord& folder) const;
    // Each writes to `destination` (from the sidebar's save panel; empty: cancelled,
    // nothing happens) on a worker thread and reports the outcome as the toast. A card
    // whose contents cannot be read is never written as an empty page.
    QCoro::Task<void> exportCardAsHTML(CardRecord card, QString destination);
    QCoro::Task<void> exportFolderAsHTML(FolderRecord folder, QString destination);
    QCoro::Task<void> exportFolderForClaudeCode(FolderRecord folder, QString destination);

private:
    QCoro::Task<void> exportFolder(FolderRecord folder, QString destination, bool asAgentBundle);

    AppStore& store_;
};

}  // namespace qn
