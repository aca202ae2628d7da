#include "app/store/TranscriberChoice.h"

#include <QLocale>
#include <QSettings>

#include "core/Error.h"
#include "speech/SpeechTranscriber.h"
#include "speech/WhisperTranscriber.h"
#include "core/SettingsKeys.h"

namespace qn {

namespace {

std::optional<QString> stored(const QSettings& settings, QLatin1String key) {
    const QVariant v = settings.value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

}  // namespace

TranscriberPick pickTranscriber(const std::optional<QString>& backend, const std::optional<QString>& whisperModel,
                                bool speechRecognizerAvailable) {
    if (backend.value_or(QStringLiteral("apple")) == QLatin1String("whisper")) {
        return {TranscriberPick::Engine::whisper, whisperModel.value_or(QStringLiteral("base"))};
    }
    if (speechRecognizerAvailable) return {TranscriberPick::Engine::speech, QString()};
    return {TranscriberPick::Engine::whisper, QStringLiteral("base")};
}

std::unique_ptr<Transcriber> makeSettingsTranscriber() {
    const QSettings settings;
    const QLocale locale = QLocale::system();
    const TranscriberPick pick = pickTranscriber(stored(settings, settingskeys::transcriptionBackend),
                                                 stored(settings, settingskeys::whisperModel),
                                                 SpeechTranscriber::isAvailable(locale));
    if (pick.engine == TranscriberPick::Engine::speech) return std::make_unique<SpeechTranscriber>(locale);
    return std::make_unique<WhisperTranscriber>(whisperModelFromSettingsValue(pick.whisperModel));
}

}  // namespace qn
