/*
 * Chooses a speech engine in two steps: a pure function ranks the engines from plain values, and a
 * wrapper feeds it the stored settings and what this computer can run. The factory then builds the
 * transcriber for that pick, or throws when there is none.
 */
#include "app/store/TranscriberChoice.h"

#include <QLocale>
#include <QSettings>

#include "core/Error.h"
#include "core/SettingsKeys.h"
#include "speech/OnDeviceEngine.h"
#include "speech/SpeechTranscriber.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperTranscriber.h"

namespace qn {

namespace {

// Keeps an absent setting apart from a stored empty string, because only absence brings in the
// defaults.
std::optional<QString> stored(const QSettings& settings, QLatin1String key) {
    const QVariant v = settings.value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

}  // namespace

TranscriberPick pickTranscriber(const std::optional<QString>& backend, const std::optional<QString>& whisperModel,
                                bool speechRecognizerAvailable, bool whisperModelFound) {
    const bool wantsWhisper = backend.value_or(QStringLiteral("apple")) == QLatin1String("whisper");
    // The stored model name counts only when Whisper was asked for. With backend "apple" and model
    // "small", a Whisper that stands in still gets "base".
    const TranscriberPick whisper{TranscriberPick::Engine::whisper,
                                  wantsWhisper ? whisperModel.value_or(QStringLiteral("base")) : QStringLiteral("base")};
    const TranscriberPick speech{TranscriberPick::Engine::speech, QString()};
    if (wantsWhisper) {
        if (whisperModelFound) return whisper;
        if (speechRecognizerAvailable) return speech;
    } else {
        // The same two tests as above in the opposite order, so the asked-for engine wins when
        // both can run.
        if (speechRecognizerAvailable) return speech;
        if (whisperModelFound) return whisper;
    }
    return {TranscriberPick::Engine::none, QString()};
}

TranscriberPick settingsTranscriberPick() {
    const QSettings settings;
    return pickTranscriber(stored(settings, settingskeys::transcriptionBackend),
                           stored(settings, settingskeys::whisperModel), SpeechTranscriber::isAvailable(QLocale::system()),
                           WhisperEngine::shared().currentModelFolder().has_value());
}

std::unique_ptr<Transcriber> makeSettingsTranscriber() {
    const TranscriberPick pick = settingsTranscriberPick();
    switch (pick.engine) {
    case TranscriberPick::Engine::speech: return std::make_unique<SpeechTranscriber>(QLocale::system());
    case TranscriberPick::Engine::whisper:
        return std::make_unique<WhisperTranscriber>(whisperModelFromSettingsValue(pick.whisperModel));
    // Leaves the switch for the throw below, so the caller never receives a null transcriber from
    // here.
    case TranscriberPick::Engine::none: break;
    }
    throw Error(noOnDeviceEngineText());
}

}  // namespace qn
