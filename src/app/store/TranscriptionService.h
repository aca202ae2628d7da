#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "agent/services/Transcriber.h"
#include "app/store/MediaService.h"
#include "app/store/StoreErrors.h"
#include "blocks/Block.h"
#include "config/Creds.h"
#include "spells/ModelID.h"

namespace qn {

class CardWriter;
class ImportService;
class ModelAccess;
class SelectedCard;
class Toasts;

// Transcribing audio blocks, translating audio and text blocks, and summarising blocks.
// Each operation throws its failure to the calling row (TranscribeError, TranslateError
// of StoreErrors.h); on success it inserts one block right after the block it derives
// from, re-reading the card after the slow step so that blocks written meanwhile are
// kept (through the card writer). A new transcript is handed to the import service's
// Markdown formatting. Lives on the main thread.
class TranscriptionService : public QObject {
    Q_OBJECT
public:
    // `makeTranscriber` makes the transcriber of an audio block; empty: the one the
    // settings choose ("transcription_backend", "whisper_model").
    // `readArtifact` finds an audio block's recording.
    struct Needs {
        CardWriter& writer;
        ImportService& imports;
        Toasts& toasts;
        const SelectedCard& selection;
        ModelAccess& models;
        MediaService::ArtifactReader readArtifact;
    };
    TranscriptionService(Needs needs, std::function<std::unique_ptr<Transcriber>()> makeTranscriber,
                         QObject* parent = nullptr);

    QCoro::Task<void> transcribeAudio(Block block, std::optional<QString> cardID);
    QCoro::Task<void> translateAudioBlock(Block block, QString language, std::optional<QString> cardID);
    QCoro::Task<void> translateTextBlock(Block block, QString language, std::optional<QString> cardID);
    QCoro::Task<void> summarizeBlock(QString blockID, QString cardID);

private:
    struct ModelAndCreds {
        ModelID model;
        Creds creds;
    };
    // The card's resolved model and the credentials loaded afresh (off the main thread).
    QCoro::Task<ModelAndCreds> cardModelAndCreds(QString cardID);
    std::unique_ptr<Transcriber> makeTranscriber() const;

    Needs needs_;
    std::function<std::unique_ptr<Transcriber>()> makeTranscriber_;
};

}  // namespace qn
