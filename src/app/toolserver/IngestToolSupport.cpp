#include "app/toolserver/IngestToolSupport.h"

#include <QDir>

#include "config/Config.h"

namespace qn::tools {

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
