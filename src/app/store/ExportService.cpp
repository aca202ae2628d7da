// Exporting a card as an HTML page and a folder as HTML pages or as a Markdown bundle for
// a coding agent, to a destination the save panel chose. The files are written on a
// worker thread; the outcome is the toast.

#include "app/store/ExportService.h"

#include <QFileInfo>
#include <QPointer>

#include "app/store/CardWriter.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "store/AppDatabase.h"
#include "app/store/ExportTexts.h"
#include "app/store/Worker.h"
#include "core/Files.h"
#include "core/UserWrites.h"

namespace qn {

namespace {

const QString kUnreadable = QStringLiteral("this card's contents can't be read");

// Writes `text` as UTF-8 to `path` in one step (the old file stays until the new one is
// complete and synced). A new page is the user's document: it gets the permissions of the
// user's own umask, not the notebook's private ones; a replaced page keeps those it had.
// Returns the reason it failed, or empty.
// An export under way as the program's end names it.
UserWrites::Entry exportUnderWay(const QString& destination) {
    return UserWrites::enter(QStringLiteral("the export of %1").arg(QFileInfo(destination).fileName()));
}

QString writePage(const QString& path, const QString& text) {
    const QFileInfo existing(path);
    // The page goes into the folder the user chose; none is made for it.
    if (!QFileInfo(existing.absolutePath()).isDir()) {
        return QStringLiteral("the folder %1 does not exist").arg(existing.absolutePath());
    }
    const bool replaces = existing.exists() && existing.isFile() && !existing.isSymLink();
    try {
        writeFileAtomically(path, text.toUtf8(), replaces ? existing.permissions() : userFilePermissions());
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}

}  // namespace

ExportService::ExportService(std::shared_ptr<AppDatabase> db, Toasts& toasts,
                             std::function<QList<FolderRecord>()> folders, QObject* parent)
    : QObject(parent), db_(std::move(db)), toasts_(toasts), folders_(std::move(folders)) {}

ExportService::FolderExport ExportService::folderExportCards(const FolderRecord& folder) const {
    FolderExport out;
    // The list holds no bodies: the folder's cards are read whole, newest update first.
    QList<CardRecord> records;
    try {
        const auto& db = db_;
        records = folder.isRoot ? db->fetchAllCards(CardSortOrder::updatedDesc) : db->fetchCards(folder.id);
    } catch (const std::exception&) {
        return out;  // an unreadable database: nothing to export
    }
    for (const CardRecord& card : records) {
        try {
            out.cards.append(CardEntry{card, blocks(card.bodyJSON)});
        } catch (const std::exception&) {
            ++out.unreadable;
        }
    }
    return out;
}

QCoro::Task<void> ExportService::exportCardAsHTML(CardRecord card, QString destination) {
    if (destination.isEmpty()) co_return;
    // Under way until the page is written or the toast says why not: the program's end
    // waits for it, or names it.
    const UserWrites::Entry underWay = exportUnderWay(destination);
    QList<Block> list;
    try {
        list = blocks(card.bodyJSON);
    } catch (const std::exception&) {
        // Never an empty page reported as exported.
        toasts_.showToast(exporttexts::exportFailed(kUnreadable));
        co_return;
    }
    const QString name = exporttexts::cardName(card);
    QPointer<ExportService> self(this);
    auto writing = onWorker<QString>([destination, name, list] {
        return writePage(destination, Exporter::renderCardHTML(name, list));
    });
    const QString failure = co_await std::move(writing);
    if (!self) co_return;
    toasts_.showToast(failure.isEmpty() ? exporttexts::cardExported(name, destination) : exporttexts::exportFailed(failure));
}

QCoro::Task<void> ExportService::exportFolder(FolderRecord folder, QString destination, bool asAgentBundle) {
    if (destination.isEmpty()) co_return;
    const UserWrites::Entry underWay = exportUnderWay(destination);
    const FolderExport selected = folderExportCards(folder);
    const QString name = exporttexts::folderName(folder);
    const QList<FolderRecord> folderList = folders_();
    QPointer<ExportService> self(this);
    auto writing = onWorker<QString>([=]() -> QString {
        try {
            if (asAgentBundle) {
                Exporter::writeClaudeBundle(name, selected.cards, folderList, destination);
            } else {
                Exporter::writeFolderHTMLBundle(name, selected.cards, folderList, destination);
            }
        } catch (const std::exception& e) {
            const QString reason = errorText(e);
            return reason.isEmpty() ? QStringLiteral("the files could not be written") : reason;
        }
        return {};
    });
    const QString failure = co_await std::move(writing);
    if (!self) co_return;
    if (!failure.isEmpty()) {
        toasts_.showToast(exporttexts::exportFailed(failure));
        co_return;
    }
    QString toast = asAgentBundle ? exporttexts::agentBundleReady(destination)
                                  : exporttexts::folderExportedAsHTML(selected.cards.size());
    if (selected.unreadable > 0) toast += exporttexts::leftOut(selected.unreadable);
    toasts_.showToast(toast);
}

QCoro::Task<void> ExportService::exportFolderAsHTML(FolderRecord folder, QString destination) {
    return exportFolder(std::move(folder), std::move(destination), false);
}

QCoro::Task<void> ExportService::exportFolderForClaudeCode(FolderRecord folder, QString destination) {
    return exportFolder(std::move(folder), std::move(destination), true);
}

}  // namespace qn
