/*
 * Turns each failure kind into the sentence its exception carries. The constructors look the text
 * up while building the Error base, and keep the kind so that callers can branch on it without
 * comparing messages.
 */
#include "app/store/StoreErrors.h"

namespace qn {

namespace {

QString transcribeText(TranscribeError::Kind kind) {
    switch (kind) {
        case TranscribeError::Kind::noArtifact: return QStringLiteral("Audio file not found.");
        case TranscribeError::Kind::emptyResult: return QStringLiteral("No speech detected in audio.");
    }
    // Reached only by a value outside the enum; with no default case, compilers can warn when a
    // new kind lacks its text.
    return {};
}

QString translateText(TranslateError::Kind kind) {
    switch (kind) {
        case TranslateError::Kind::noCard: return QStringLiteral("Open a card to translate into.");
        case TranslateError::Kind::emptyText: return QStringLiteral("Nothing to translate yet.");
        case TranslateError::Kind::noModelBackend:
            return QString::fromUtf8("The card's model isn't configured — add its API key in Settings.");
    }
    return {};
}

QString importAudioText(ImportAudioError::Kind kind) {
    switch (kind) {
        case ImportAudioError::Kind::noCard: return QStringLiteral("Open a card to import audio into.");
        case ImportAudioError::Kind::decodeFailed: return QStringLiteral("Couldn't read that audio file.");
        case ImportAudioError::Kind::saveFailed: return QStringLiteral("Couldn't add the audio to the card.");
    }
    return {};
}

}  // namespace

// The base is built before kind_ is set, so the lookup must use the parameter.
TranscribeError::TranscribeError(Kind kind) : Error(transcribeText(kind)), kind_(kind) {}
TranslateError::TranslateError(Kind kind) : Error(translateText(kind)), kind_(kind) {}
ImportAudioError::ImportAudioError(Kind kind) : Error(importAudioText(kind)), kind_(kind) {}
// An empty message falls back to the kind's text, whatever `told` says: saveFailed with "" and
// true reads "Couldn't add the audio to the card."
ImportAudioError::ImportAudioError(Kind kind, const QString& message, bool told)
    : Error(message.isEmpty() ? importAudioText(kind) : message), kind_(kind), told_(told) {}

}  // namespace qn
