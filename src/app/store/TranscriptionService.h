#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "agent/services/Transcriber.h"
#include "app/store/StoreErrors.h"
#include "blocks/Block.h"
#include "config/Creds.h"
#include "spells/ModelID.h"

namespace qn {

class AppStore;

// Transcribing audio blocks, translating audio and text blocks, and summarising blocks.
// Each operation throws its failure to the calling row (TranscribeError, TranslateError
// of StoreErrors.h); on success it inserts one block right after the block it derives
// from, re-reading the card after the slow step so that blocks written meanwhile are
// kept. Made and owned by AppStore; lives on the main thread.
class TranscriptionService : public QObject {
    Q_OBJECT
public:
    // `makeTranscriber` makes the transcriber of an audio block; empty: the one the
    // settings choose ("transcription_backend", "whisper_model").
    TranscriptionService(AppStore& store, std::function<std::unique_ptr<Transcriber>()> makeTranscriber);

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

    AppStore& store_;
    std::function<std::unique_ptr<Transcriber>()> makeTranscriber_;
};

}  // namespace qn
