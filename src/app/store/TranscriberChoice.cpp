#include "app/store/TranscriberChoice.h"

#include <QSettings>

#include "core/Error.h"

namespace qn {

namespace {

// This build carries no speech model: every transcription reports it.
class MissingModelTranscriber : public Transcriber {
public:
    QCoro::Task<QString> transcribe(QString, CancelToken) override {
        throw Error(QStringLiteral(
            "Whisper transcription failed: Bundled transcription model is missing from the app. Please reinstall."));
        co_return QString();
    }
};

std::optional<QString> stored(const QSettings& settings, const char* key) {
    const QVariant v = settings.value(QLatin1String(key));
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
    const TranscriberPick pick =
        pickTranscriber(stored(settings, "transcription_backend"), stored(settings, "whisper_model"), false);
    (void)pick;
    return std::make_unique<MissingModelTranscriber>();
}

}  // namespace qn
