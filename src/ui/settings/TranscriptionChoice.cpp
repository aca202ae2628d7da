/*
 * Turns the stored backend value, the credentials and the result of a model search into the
 * labels, indexes and texts the settings tab shows. The functions keep no state, so the caller
 * passes in current values and asks again after a change. The list from options() fixes the order:
 * selectedIndex() returns a position in it, and the tab uses the same positions as button ids. The
 * section rules build on each other, with showsWhisperSection() starting from the answer of
 * extraSection().
 */
#include "ui/settings/TranscriptionChoice.h"

#include <QDir>

namespace qn::ui {

QList<TranscriptionChoice::Option> TranscriptionChoice::options() {
    return {
        {QStringLiteral("System speech (on-device)"), QStringLiteral("apple")},
        {QStringLiteral("Whisper (on-device)"), QStringLiteral("whisper")},
        {QStringLiteral("Deepgram (cloud \u2014 live only)"), QStringLiteral("deepgram")},
    };
}

// "deepgram" gives 2, while an empty string is a present value that matches no option and gives
// nullopt. Callers must keep nullopt apart from index 0.
std::optional<qsizetype> TranscriptionChoice::selectedIndex(const std::optional<QString>& stored) {
    const QString value = stored.value_or(QStringLiteral("apple"));
    const QList<Option> all = options();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].value == value) return i;
    }
    return std::nullopt;
}

TranscriptionChoice::Extra TranscriptionChoice::extraSection(const std::optional<QString>& stored) {
    // An optional without a value equals no string, so an absent setting passes both tests and
    // ends at none, as "apple" does.
    if (stored == QStringLiteral("deepgram")) return Extra::deepgram;
    if (stored == QStringLiteral("whisper")) return Extra::whisper;
    return Extra::none;
}

bool TranscriptionChoice::deepgramConfigured(const Creds& creds) {
    return creds.deepgramAPIKey && !creds.deepgramAPIKey->isEmpty();
}

TranscriptionChoice::WhisperStatus TranscriptionChoice::whisperStatus(const std::optional<QString>& modelFolder,
                                                                      const QStringList& searched) {
    if (modelFolder) {
        return {true, QStringLiteral("Model found \u2014 runs entirely on-device"),
                QStringLiteral("Using %1. Transcription works offline, with automatic language detection.")
                    .arg(QDir::toNativeSeparators(*modelFolder))};
    }
    const QString first = searched.isEmpty() ? QString() : QDir::toNativeSeparators(searched.first());
    // The subfolder is joined before the conversion so that its slashes are converted too: on
    // Windows, C:/m becomes C:\m\openai_whisper-small\.
    QString detail = QStringLiteral("No model ships with Orvex Razi and nothing is downloaded. Put a whisper.cpp model "
                                    "file (ggml-model.bin) in %1; the next transcription finds it.")
                         .arg(QDir::toNativeSeparators(first + QStringLiteral("/openai_whisper-small/")));
    // The first folder is already named above. With folders a, b and c the text ends in "Also
    // searched: b, c."
    if (searched.size() > 1) {
        QStringList rest;
        for (qsizetype i = 1; i < searched.size(); ++i) rest << QDir::toNativeSeparators(searched[i]);
        detail += QStringLiteral(" Also searched: %1.").arg(rest.join(QStringLiteral(", ")));
    }
    return {false, QStringLiteral("No Whisper model found"), detail};
}

TranscriptionChoice::EngineLine TranscriptionChoice::engineLine(const std::optional<QString>& stored,
                                                                const TranscriberPick& pick) {
    // Absent, "apple" and "deepgram" all count as not wanting Whisper, so the system recogniser
    // running under "deepgram" gives no warning, but Whisper does.
    const bool wantsWhisper = stored == QStringLiteral("whisper");
    switch (pick.engine) {
    case TranscriberPick::Engine::speech:
        if (wantsWhisper) {
            return {QStringLiteral("Transcribe runs the system speech recogniser (English, on-device): no Whisper "
                                   "model is installed."),
                    true};
        }
        return {QStringLiteral("Transcribe runs the system speech recogniser (English, on-device)."), false};
    case TranscriberPick::Engine::whisper:
        if (!wantsWhisper) {
            return {QStringLiteral("Transcribe runs Whisper (on-device): the system speech recogniser serves English "
                                   "only."),
                    true};
        }
        return {QStringLiteral("Transcribe runs Whisper (on-device)."), false};
    case TranscriberPick::Engine::none: break;
    }
    // Reached when no engine was picked, whatever the stored choice is.
    return {QStringLiteral("Nothing can transcribe on this computer: no Whisper model is installed, and the system "
                           "speech recogniser serves English only."),
            true};
}

bool TranscriptionChoice::showsWhisperSection(const std::optional<QString>& stored, bool modelFound) {
    // Without a model, a stored value that is unknown shows the section too.
    const Extra extra = extraSection(stored);
    return extra == Extra::whisper || (!modelFound && extra != Extra::deepgram);
}

}  // namespace qn::ui
