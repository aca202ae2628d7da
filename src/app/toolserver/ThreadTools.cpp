// thread.list_history.

#include <QJsonArray>
#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"
#include "store/Sqlite.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

QString threadListHistory(const ToolContext& ctx, const QJsonObject& args) {
    const QString cardID = requireStrings(args, {"card_id"}, QStringLiteral("card_id")).at(0);
    if (withheld(ctx, cardID)) return redactedCardStub(cardID);
    const qint64 limit = integerArg(args, QStringLiteral("limit"), 1, 200).value_or(20);
    // Only a stored card gets a conversation, judged in the write's transaction: an
    // unknown id, or a card deleted for good while the write waited for another program's
    // lock, leaves no thread row.
    std::optional<ThreadRecord> thread;
    try {
        thread = ctx.db->fetchOrCreateStoredCardThread(cardID);
    } catch (const DatabaseError& e) {
        if (e.isBusy()) throw;  // waited out and tried again like every tool write
        return QStringLiteral("[]");
    } catch (const std::exception&) {
        return QStringLiteral("[]");
    }
    if (!thread) cardNotFound(cardID);
    // Judged again after the wait: a card made private meanwhile keeps its turns back.
    if (withheld(ctx, cardID)) return redactedCardStub(cardID);
    QList<TurnRecord> turns;
    try {
        turns = ctx.db->fetchTurns(thread->id);
    } catch (const std::exception&) {
        return QStringLiteral("[]");
    }
    QJsonArray out;
    for (qsizetype i = std::max<qsizetype>(0, turns.size() - limit); i < turns.size(); ++i) {
        const TurnRecord& turn = turns.at(i);
        QJsonObject o;
        o.insert(QStringLiteral("role"), turn.role);
        o.insert(QStringLiteral("body"), turn.body);
        o.insert(QStringLiteral("created_at"), isoDate(turn.createdAt));
        out.append(o);
    }
    return AppMCPServer::jsonString(out);
}

}  // namespace

void registerThreadTools(MCPServer& server, const Context& ctx) {
    server.registerTool(tool(QStringLiteral("thread.list_history"),
                             QStringLiteral("Read recent conversation turns for a card's thread. Returns [{role, body, "
                                            "created_at}]."),
                             AppMCPServer::schema({{"card_id", F::String}, {"limit", F::Integer}}, {"card_id"}), ctx,
                             threadListHistory));
}

}  // namespace qn::tools
