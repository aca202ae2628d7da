/*
 * Turns an audio file into text, through a replaceable hook or the Whisper engine, and turns URL
 * arguments into parsed URLs. The two functions share no state.
 */
#include "app/toolserver/IngestToolSupport.h"

#include <QSettings>

#include "config/Config.h"
#include "speech/WhisperTranscriber.h"
#include "core/SettingsKeys.h"

namespace qn::tools {


QCoro::Task<QString> transcribeAudio(const ToolContext& ctx, QString path) {
    // When the hook is set, neither the settings nor a speech model is touched.
    if (ctx.seams.transcribeAudio) {
        QString text = co_await ctx.seams.transcribeAudio(path);
        co_return text;
    }
    // The model the user chose in the settings ("base" until then), detecting the language.
    const QString chosen = QSettings().value(settingskeys::whisperModel, QStringLiteral("base")).toString();
    WhisperTranscriber transcriber(whisperModelFromSettingsValue(chosen));
    auto transcription = transcriber.transcribe(std::move(path), CancelToken());
    QString text = co_await std::move(transcription);
    co_return text;
}

std::optional<QUrl> parsedURL(const QString& text) {
    // Strict mode rejects malformed text instead of repairing it. No scheme is required, so
    // "a/b.png" parses too.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) return std::nullopt;
    return url;
}

}  // namespace qn::tools
