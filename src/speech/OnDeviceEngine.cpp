/*
 * Decides which engine serves on-device transcription and words the messages for when none can.
 * The choice is a pure function of two facts; onDeviceEngineNow() gathers them afresh, so its
 * answer can change between calls, and both messages take their file path from
 * whisperModelPlacement().
 */
#include "speech/OnDeviceEngine.h"

#include <QDir>

#include "speech/SpeechTranscriber.h"
#include "speech/WhisperEngine.h"

namespace qn {

OnDeviceEngine chooseOnDeviceEngine(bool whisperModelFound, bool systemSpeechServes) {
    if (whisperModelFound) return OnDeviceEngine::whisper;
    if (systemSpeechServes) return OnDeviceEngine::systemSpeech;
    return OnDeviceEngine::none;
}

OnDeviceEngine onDeviceEngineNow(WhisperEngine& engine, const QLocale& locale) {
    // Both facts are looked up before the choice, so the recogniser is checked even when Whisper
    // wins.
    return chooseOnDeviceEngine(engine.currentModelFolder().has_value(), SpeechTranscriber::isAvailable(locale));
}

QString whisperModelPlacement() {
    const QStringList folders = WhisperEngine::modelSearchCandidates();
    // The first candidate is named whether or not that folder exists.
    const QString first = folders.isEmpty() ? QStringLiteral("models") : folders.first();
    return QDir::toNativeSeparators(QDir(first).filePath(WhisperEngine::modelFolderName() + u'/' +
                                                         WhisperEngine::modelFileName()));
}

QString whisperModelMissingText() {
    return QStringLiteral("No Whisper model is installed (none ships with the app). Put a whisper.cpp model file at %1.")
        .arg(whisperModelPlacement());
}

QString noOnDeviceEngineText() {
    return QStringLiteral("Nothing on this computer can transcribe: no Whisper model is installed, and the system "
                          "speech recogniser serves English only. Put a whisper.cpp model file at %1.")
        .arg(whisperModelPlacement());
}

}  // namespace qn
