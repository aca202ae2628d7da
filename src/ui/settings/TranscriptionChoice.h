#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/store/TranscriberChoice.h"
#include "config/Creds.h"

namespace qn::ui {

// The rules of the "Transcription" tab: which option the stored
// "transcription_backend" selects, which extra section shows, and the texts of the
// Deepgram and Whisper sections.
struct TranscriptionChoice {
    struct Option {
        QString label;
        QString value;  // what a pick writes
    };
    // In order: system speech ("apple"), Whisper ("whisper"), Deepgram ("deepgram").
    static QList<Option> options();

    // The option a stored value selects: an absent value shows "apple" (without
    // writing it); a value other than the three (compared exactly) selects none.
    static std::optional<qsizetype> selectedIndex(const std::optional<QString>& stored);

    enum class Extra { none, deepgram, whisper };
    static Extra extraSection(const std::optional<QString>& stored);

    // A Deepgram key counts when present and not empty (not trimmed: spaces count).
    static bool deepgramConfigured(const Creds& creds);

    // The Whisper section, from what the engine's model search found: the folder of the
    // model, or none with the folders it looks in (first first).
    struct WhisperStatus {
        bool found = false;
        QString headline;
        QString detail;
    };
    static WhisperStatus whisperStatus(const std::optional<QString>& modelFolder, const QStringList& searched);

    // The line naming the engine a Transcribe runs with the stored choice on this
    // computer (the one that runs, never another): `pick` from pickTranscriber.
    struct EngineLine {
        QString text;
        bool warning = false;  // nothing can run, or another engine stands in
    };
    static EngineLine engineLine(const std::optional<QString>& stored, const TranscriberPick& pick);
    // Whether the Whisper section shows: "whisper" chosen, or no model found while an
    // on-device engine is chosen.
    static bool showsWhisperSection(const std::optional<QString>& stored, bool modelFound);
};

}  // namespace qn::ui
