/*
 * Turns the model size choice into its stored text and its menu label, and turns stored text back
 * into a choice. The way back tries each case from the list against its raw value, so a new case
 * must join the list as well as both switches, or it reads back as small.
 */
#include "speech/WhisperModel.h"

namespace qn {

QList<WhisperModel> allWhisperModels() {
    return {WhisperModel::tiny, WhisperModel::base, WhisperModel::small, WhisperModel::medium, WhisperModel::large};
}

QString rawValue(WhisperModel model) {
    switch (model) {
        case WhisperModel::tiny: return QStringLiteral("tiny");
        case WhisperModel::base: return QStringLiteral("base");
        case WhisperModel::small: return QStringLiteral("small");
        case WhisperModel::medium: return QStringLiteral("medium");
        case WhisperModel::large: return QStringLiteral("large");
    }
    // Reached only by a value cast from outside the enum; the caller then gets a null string.
    return {};
}

QString label(WhisperModel model) {
    switch (model) {
        case WhisperModel::tiny: return QStringLiteral("Tiny — fastest");
        case WhisperModel::base: return QStringLiteral("Base — fast");
        case WhisperModel::small: return QStringLiteral("Small — multilingual (bundled)");
        case WhisperModel::medium: return QStringLiteral("Medium");
        case WhisperModel::large: return QStringLiteral("Large — best");
    }
    return {};
}

WhisperModel whisperModelFromSettingsValue(const QString& value) {
    for (WhisperModel m : allWhisperModels()) {
        if (rawValue(m) == value) return m;
    }
    return WhisperModel::small;
}

}  // namespace qn
