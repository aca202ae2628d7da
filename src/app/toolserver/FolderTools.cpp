// folder.list_tree, folder.create, folder.rename, folder.delete.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include "app/toolserver/ToolGroups.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "mcp/MCPError.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

const QString kRootID = QStringLiteral("root");

// Depth of each folder over the fetched folders: 0 without a (fetched) parent, else one
// more than the parent. A parent chain that loops ends where it comes back on itself.
class Depths {
public:
    explicit Depths(const QList<FolderRecord>& folders) {
        for (const FolderRecord& f : folders) parentOf_.insert(f.id, f.parentID);
    }
    qint64 of(const QString& id) {
        if (auto it = known_.constFind(id); it != known_.constEnd()) return *it;
        // Walk up to the first folder whose depth is known or that has no fetched parent.
        QList<QString> chain;
        QSet<QString> onChain;
        QString current = id;
        qint64 base = -1;
        while (true) {
            if (auto it = known_.constFind(current); it != known_.constEnd()) {
                base = *it;
                break;
            }
            if (onChain.contains(current)) break;  // a loop: its first folder counts as top
            chain.append(current);
            onChain.insert(current);
            const auto parent = parentOf_.value(current);
            if (!parent || !parentOf_.contains(*parent)) break;
            current = *parent;
        }
        for (auto it = chain.crbegin(); it != chain.crend(); ++it) known_.insert(*it, ++base);
        return known_.value(id);
    }

private:
    QHash<QString, std::optional<QString>> parentOf_;
    QHash<QString, qint64> known_;
};

QString folderListTree(const ToolContext& ctx, const QJsonObject&) {
    QList<FolderRecord> folders;
    try {
        folders = ctx.db->fetchFolders();
    } catch (const std::exception&) {
        // An unreadable folder table lists as empty; nothing is written.
    }
    Depths depths(folders);
    QJsonArray out;
    for (const FolderRecord& f : folders) {
        if (f.isRoot) continue;
        QJsonObject o;
        o.insert(QStringLiteral("id"), f.id);
        o.insert(QStringLiteral("name"), f.name);
        o.insert(QStringLiteral("depth"), depths.of(f.id));
        if (f.parentID) o.insert(QStringLiteral("parent_id"), *f.parentID);
        out.append(o);
    }
    return AppMCPServer::jsonString(out);
}

QString folderCreate(const ToolContext& ctx, const QJsonObject& args) {
    const QString name = requireStrings(args, {"name"}, QStringLiteral("name")).at(0);
    const std::optional<QString> parent = stringArg(args, QStringLiteral("parent_id"));
    const QDateTime now = Clock::now();
    const FolderRecord folder{ULID::generate(), parent, name, std::nullopt, false, false, std::nullopt,
                              now,              now,    std::nullopt};
    try {
        // The parent is judged in the insert's transaction: one trashed or deleted for good
        // while the write waited for another program's lock is not found.
        ctx.db->insertFolder(folder, [&] {
            if (parent && !folderAccepts(ctx, *parent)) folderNotFound(*parent);
        });
    } catch (const MCPError&) {
        throw;
    } catch (const std::exception& e) {
        writeFailed(QStringLiteral("the new folder"), e);
    }
    ctx.mutated();
    QJsonObject o;
    o.insert(QStringLiteral("id"), folder.id);
    return AppMCPServer::jsonString(o);
}

QString folderRename(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a = requireStrings(args, {"folder_id", "name"}, QStringLiteral("folder_id or name"));
    // Judged in the write's transaction, as for folder.create's parent.
    bool renamed = false;
    try {
        renamed = ctx.db->renameLiveFolder(a.at(0), a.at(1));
    } catch (const std::exception& e) {
        writeFailed(QStringLiteral("folder ") + a.at(0), e);
    }
    if (!renamed) folderNotFound(a.at(0));
    ctx.mutated();
    return QStringLiteral("ok");
}

// One transaction moves the cards the folder holds when it is trashed, and trashes it:
// a card put into the folder by another writer while this waited goes too, and a card
// that cannot be read leaves the folder and all of its cards as they were.
QCoro::Task<QString> folderDelete(Context ctx, QJsonObject args) {
    const QString id = requireStrings(args, {"folder_id"}, QStringLiteral("folder_id")).at(0);
    const auto folder = findLiveFolder(*ctx, id);
    if (id == kRootID || (folder && folder->isRoot)) fail(QStringLiteral("the root folder cannot be deleted"));
    if (!folder) folderNotFound(id);

    auto trashed = std::make_shared<bool>(false);
    try {
        auto trashing = untilUnlocked([ctx, id, trashed] {
            *trashed = writeCards(*ctx, [&](AppDatabase& db) {
                return db.softDeleteFolderMovingCards(id, Clock::now(), [&](CardRecord& card) {
                    try {
                        blocks(card.bodyJSON);
                    } catch (const std::exception&) {
                        fail(QStringLiteral("the blocks of card %1 in folder %2 cannot be read; nothing was changed")
                                 .arg(card.id, id));
                    }
                    card.folderID = kRootID;
                });
            }).has_value();
        });
        co_await std::move(trashing);
    } catch (const MCPError&) {
        throw;
    } catch (const std::exception& e) {
        fail(QStringLiteral("could not delete folder %1: %2").arg(id, errorText(e)));
    }
    if (!*trashed) folderNotFound(id);  // trashed by another writer meanwhile
    ctx->mutated();
    co_return QStringLiteral("ok");
}

}  // namespace

void registerFolderTools(MCPServer& server, const Context& ctx) {
    const auto s = &AppMCPServer::schema;
    server.registerTool(tool(QStringLiteral("folder.list_tree"),
                             QStringLiteral("List all folders as a flat depth-first tree. Returns [{id, name, "
                                            "parent_id, depth}]."),
                             s({}, {}), ctx, folderListTree));
    server.registerTool(tool(QStringLiteral("folder.create"),
                             QStringLiteral("Create a new folder. Returns the new folder's id."),
                             s({{"name", F::String}, {"parent_id", F::String}}, {"name"}), ctx, folderCreate));
    server.registerTool(tool(QStringLiteral("folder.rename"), QStringLiteral("Rename a folder."),
                             s({{"folder_id", F::String}, {"name", F::String}}, {"folder_id", "name"}), ctx,
                             folderRename));
    server.registerTool(asyncTool(QStringLiteral("folder.delete"),
                                  QStringLiteral("Soft-delete a folder. Cards in it move to root."),
                                  s({{"folder_id", F::String}}, {"folder_id"}), ctx, folderDelete));
}

}  // namespace qn::tools
