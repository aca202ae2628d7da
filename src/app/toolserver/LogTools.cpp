// log.deduplicate.

#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"
#include "blocks/LogDeduplicator.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

constexpr qsizetype kPieceCharacters = 10000;

// Ends the edit without writing, with a plain (successful) answer.
struct PlainAnswer {
    QString text;
};

// Read, de-duplicate and write back in one transaction: a block added meanwhile by
// the application cannot be lost, and a card that left for the trash (or was deleted
// for good) while the write waited is not written.
QString deduplicateNow(const ToolContext& ctx, const SeenCard& seen, LogDeduplicator::Mode mode) {
    LogDeduplicator::Result result;
    SeenCardEdit change;
    change.edit = [&](CardRecord&, QList<Block>& list) {
        QList<qsizetype> positions;
        QStringList texts;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].type != BlockType::Text) continue;
            positions << i;
            const QString t = list[i].data.textValue();
            if (!t.isEmpty()) texts << t;
        }
        if (positions.isEmpty()) throw PlainAnswer{QStringLiteral("no text blocks found")};
        if (texts.isEmpty()) throw PlainAnswer{QStringLiteral("no text content")};
        result = LogDeduplicator::deduplicate(texts.join(QLatin1Char('\n')), mode);
        const qsizetype at = positions.first();
        for (auto it = positions.crbegin(); it != positions.crend(); ++it) list.removeAt(*it);
        qsizetype insertAt = at;
        for (const QString& piece : graphemePieces(result.text, kPieceCharacters))
            list.insert(insertAt++, newBlock(BlockType::Text, piece));
    };
    // Nothing readable, nothing written.
    change.undecodable = [] { throw PlainAnswer{QStringLiteral("no text blocks found")}; };
    try {
        editSeenCard(ctx, seen, change);
    } catch (const PlainAnswer& answer) {
        return answer.text;
    }

    QJsonObject o;
    o.insert(QStringLiteral("mode"), LogDeduplicator::rawValue(mode));
    o.insert(QStringLiteral("input_lines"), result.originalCount);
    o.insert(QStringLiteral("output_lines"), result.keptCount);
    o.insert(QStringLiteral("removed_lines"), result.originalCount - result.keptCount);
    o.insert(QStringLiteral("compression_pct"), result.compressionPct());
    o.insert(QStringLiteral("summary"), result.summary());
    return AppMCPServer::jsonString(o);
}

// The card is found first (in the trash too); the write then waits for the notebook's
// lock as every tool write does.
QCoro::Task<QString> logDeduplicate(Context ctx, QJsonObject args) {
    const auto cardID = stringArg(args, QStringLiteral("card_id"));
    if (!cardID) fail(QStringLiteral("missing argument: card_id"));
    const auto mode = stringArg(args, QStringLiteral("mode")) == QStringLiteral("exact")
                          ? LogDeduplicator::Mode::exact
                          : LogDeduplicator::Mode::normalized;
    const SeenCard seen = seeCard(*ctx, *cardID);
    auto answer = std::make_shared<QString>();
    auto writing = untilUnlocked([ctx, seen, mode, answer] { *answer = deduplicateNow(*ctx, seen, mode); });
    co_await std::move(writing);
    co_return *answer;
}

}  // namespace

void registerLogTools(MCPServer& server, const Context& ctx) {
    server.registerTool(asyncTool(
        QStringLiteral("log.deduplicate"),
        QStringLiteral("Deduplicate repeated log lines in a card's text blocks locally — no API call required.\n"
                       "Modes: \"exact\" (byte-for-byte identical lines only), \"normalized\" (same message, "
                       "different timestamps — default).\n"
                       "Returns deduplication stats. Call before summarizing a log-heavy card to reduce token cost."),
        AppMCPServer::schema({{"card_id", F::String}, {"mode", F::String}}, {"card_id"}), ctx, logDeduplicate));
}

}  // namespace qn::tools
