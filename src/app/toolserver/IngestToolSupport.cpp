#include "app/toolserver/IngestToolSupport.h"

#include <QDir>

#include "config/Config.h"
#include "mcp/MCPError.h"

namespace qn::tools {

void appendBlocks(const ToolContext& ctx, const QString& cardID, const QList<Block>& add) {
    std::optional<CardRecord> written;
    try {
        written = ctx.db->editCard(cardID, [&](QList<Block>& list) { list += add; });
    } catch (const MCPError&) {
        throw;
    } catch (const BodyDecodeError&) {
        fail(QStringLiteral("the blocks of card %1 cannot be read; nothing was changed").arg(cardID));
    } catch (const std::exception& e) {
        writeFailed(QStringLiteral("card ") + cardID, e);
    }
    if (!written) cardNotFound(cardID);
    ctx.mutated();
}

QString blobDirectory() { return QDir(Config::dataDir()).filePath(QStringLiteral("blobs")); }

QCoro::Task<QString> transcribeAudio(const ToolContext& ctx, QString path) {
    if (ctx.seams.transcribeAudio) {
        QString text = co_await ctx.seams.transcribeAudio(path);
        co_return text;
    }
    throw Error(QStringLiteral("Whisper transcription failed: the on-device speech engine is not part of this build"));
}

std::optional<QUrl> parsedURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) return std::nullopt;
    return url;
}

}  // namespace qn::tools
