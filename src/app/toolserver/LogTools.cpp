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

QString logDeduplicate(const ToolContext& ctx, const QJsonObject& args) {
    const auto cardID = stringArg(args, QStringLiteral("card_id"));
    if (!cardID) fail(QStringLiteral("missing argument: card_id"));
    const auto mode = stringArg(args, QStringLiteral("mode")) == QStringLiteral("exact")
                          ? LogDeduplicator::Mode::exact
                          : LogDeduplicator::Mode::normalized;

    // Read, de-duplicate and write back in one transaction: a block added meanwhile by
    // the application cannot be lost.
    LogDeduplicator::Result result;
    std::optional<CardRecord> written;
    try {
        written = writeCard(ctx, [&](AppDatabase& db) {
            return db.editCard(*cardID, [&](QList<Block>& list) {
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
            });
        });
    } catch (const PlainAnswer& answer) {
        return answer.text;
    } catch (const BodyDecodeError&) {
        return QStringLiteral("no text blocks found");  // nothing readable, nothing written
    } catch (const std::exception& e) {
        writeFailed(QStringLiteral("card ") + *cardID, e);
    }
    if (!written) cardNotFound(*cardID);
    ctx.cardsMutated();

    QJsonObject o;
    o.insert(QStringLiteral("mode"), LogDeduplicator::rawValue(mode));
    o.insert(QStringLiteral("input_lines"), result.originalCount);
    o.insert(QStringLiteral("output_lines"), result.keptCount);
    o.insert(QStringLiteral("removed_lines"), result.originalCount - result.keptCount);
    o.insert(QStringLiteral("compression_pct"), result.compressionPct());
    o.insert(QStringLiteral("summary"), result.summary());
    return AppMCPServer::jsonString(o);
}

}  // namespace

void registerLogTools(MCPServer& server, const Context& ctx) {
    server.registerTool(tool(
        QStringLiteral("log.deduplicate"),
        QStringLiteral("Deduplicate repeated log lines in a card's text blocks locally — no API call required.\n"
                       "Modes: \"exact\" (byte-for-byte identical lines only), \"normalized\" (same message, "
                       "different timestamps — default).\n"
                       "Returns deduplication stats. Call before summarizing a log-heavy card to reduce token cost."),
        AppMCPServer::schema({{"card_id", F::String}, {"mode", F::String}}, {"card_id"}), ctx, logDeduplicate));
}

}  // namespace qn::tools
