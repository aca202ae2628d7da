#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "export/Exporter.h"
#include "store/CardRecord.h"
#include "store/FolderRecord.h"

namespace qn {

class AppDatabase;
class Toasts;

// Exporting a card as an HTML page and a folder as HTML pages or as a Markdown bundle
// for a coding agent. Reads the cards from the database, the folder tree from `folders`
// (the folders the user sees) and tells the outcome through `toasts`. Lives on the main
// thread.
class ExportService : public QObject {
    Q_OBJECT
public:
    ExportService(std::shared_ptr<AppDatabase> db, Toasts& toasts, std::function<QList<FolderRecord>()> folders,
                  QObject* parent = nullptr);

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

    std::shared_ptr<AppDatabase> db_;
    Toasts& toasts_;
    std::function<QList<FolderRecord>()> folders_;
};

}  // namespace qn
