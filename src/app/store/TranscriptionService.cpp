// Transcribing audio blocks, translating audio and text blocks, and summarising blocks.
// Each operation throws its failure to the calling row; on success it inserts one block
// right after the block it derives from, re-reading the card after the slow step so
// that blocks written meanwhile are kept.

#include "app/store/TranscriptionService.h"

#include <QFile>
#include <QPointer>

#include "agent/providers/BackendFactory.h"
#include "agent/services/Summarizer.h"
#include "agent/services/Translator.h"
#include "config/TempAudio.h"
#include "app/store/BlockTexts.h"
#include "app/store/CardWriter.h"
#include "app/store/ModelAccess.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "app/store/ImportService.h"
#include "app/store/TranscriberChoice.h"
#include "app/store/Worker.h"
#include "blocks/Ulid.h"
#include "core/NumberText.h"
#include "core/UserWrites.h"

namespace qn {

namespace {

const QString kSourceBlockID = QStringLiteral("source_block_id");

// Copies the stored audio to a new temporary file that only this user can read
// (TempAudio: removed with the object, or by the program's end). Throws qn::Error.
TempAudio privateCopy(const QString& source) {
    TempAudio copy;
    try {
        copy = TempAudio::create();
    } catch (const Error& e) {
        throw Error(QStringLiteral("Couldn't prepare the audio for transcription: ") + e.message());
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("Couldn't read the audio file: ") + in.errorString());
    try {
        for (QByteArray chunk; !(chunk = in.read(1 << 20)).isEmpty();) copy.append(chunk);
    } catch (const Error& e) {
        throw Error(QStringLiteral("Couldn't copy the audio file: ") + e.message());
    }
    if (in.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Couldn't copy the audio file: ") + in.errorString());
    return copy;
}

// The transcript of `audio` on the card: the first transcript block made from it decides
// alone; its text when that is not blank.
std::optional<QString> findTranscript(const QList<Block>& list, const QString& audioID) {
    for (const Block& b : list) {
        if (b.type != BlockType::Transcript) continue;
        if (!b.metadata || b.metadata->value(kSourceBlockID) != audioID) continue;
        if (!b.data.isText() || b.data.textValue().trimmed().isEmpty()) return std::nullopt;
        return b.data.textValue();
    }
    return std::nullopt;
}

// A transcription as the program's end names it: by the recording's length, as its row
// shows it ("the transcription of the 12.3s recording").
QString transcriptionName(const Block& audio) {
    const std::optional<double> seconds =
        audio.metadata ? readNumber(audio.metadata->value(QStringLiteral("duration_s"))) : std::nullopt;
    if (!seconds) return QStringLiteral("the transcription of the recording");
    return QStringLiteral("the transcription of the %1s recording").arg(*seconds, 0, 'f', 1);
}

// Inserts `block` right after the block with id `anchor`, or at the end.
}  // namespace

TranscriptionService::TranscriptionService(Needs needs, std::function<std::unique_ptr<Transcriber>()> makeTranscriber,
                                           QObject* parent)
    : QObject(parent), needs_(std::move(needs)), makeTranscriber_(std::move(makeTranscriber)) {}

std::unique_ptr<Transcriber> TranscriptionService::makeTranscriber() const {
    if (makeTranscriber_) return makeTranscriber_();
    return makeSettingsTranscriber();
}

QCoro::Task<void> TranscriptionService::transcribeAudio(Block block, std::optional<QString> cardID) {
    const std::optional<QString> card = needs_.selection.resolve(cardID);
    if (!card || !block.artifactID) throw TranscribeError(TranscribeError::Kind::noArtifact);
    std::optional<ArtifactRecord> artifact;
    try {
        artifact = needs_.readArtifact(*block.artifactID);
    } catch (const std::exception&) {
        // Unreadable counts as missing: the check below reports the missing recording.
    }
    if (!artifact) throw TranscribeError(TranscribeError::Kind::noArtifact);

    QPointer<TranscriptionService> self(this);
    // Under way until its transcript is stored or it has failed (the formatting that follows
    // is not waited for): the program's end waits for it, or names it.
    const UserWrites::Entry underWay = UserWrites::enter(transcriptionName(block));
    const QString source = artifact->blobPath;
    auto copying = onWorker<TempAudio>([source] { return privateCopy(source); });
    const TempAudio copy = co_await std::move(copying);
    if (!self) co_return;

    const std::unique_ptr<Transcriber> transcriber = makeTranscriber();
    const CancelToken noCancel;
    auto transcribing = transcriber->transcribe(copy.path(), noCancel);
    const QString text = co_await std::move(transcribing);
    if (!self) co_return;
    if (text.isEmpty()) throw TranscribeError(TranscribeError::Kind::emptyResult);

    const Block transcript{ULID::generate(), BlockType::Transcript, BlockData::text(text), std::nullopt,
                           BlockMetadata{{kSourceBlockID, block.id}, {QStringLiteral("format_status"),
                                                                      QStringLiteral("pending")}}};
    // Its formatting starts once it is stored: now, or when it lands behind another
    // program's lock (it is "pending" only while that runs).
    QPointer<ImportService> imports(&needs_.imports);
    const auto format = [imports, cardID = *card, transcript] {
        if (imports) imports->formatLeftPending(cardID, {transcript});
    };
    if (needs_.writer.addBlocks(*card, {transcript}, block.id, QStringLiteral("The transcript"), nullptr,
                                format) != CardWriter::Change::written)
        co_return;
    needs_.toasts.showToast(QString::fromUtf8("Transcribed — formatting…"));
}

QCoro::Task<TranscriptionService::ModelAndCreds> TranscriptionService::cardModelAndCreds(QString cardID) {
    QPointer<TranscriptionService> self(this);
    auto credsLoad = needs_.models.loadCredsInBackground();
    const std::optional<Creds> creds = co_await std::move(credsLoad);
    if (!self) throw Error(QStringLiteral("The notebook was closed."));
    co_return ModelAndCreds{needs_.models.resolveModel(cardID, std::nullopt), creds.value_or(Creds::empty())};
}

QCoro::Task<void> TranscriptionService::translateAudioBlock(Block block, QString language,
                                                           std::optional<QString> cardID) {
    const std::optional<QString> card = needs_.selection.resolve(cardID);
    if (!card) throw TranslateError(TranslateError::Kind::noCard);
    QPointer<TranscriptionService> self(this);
    {
        auto checking = cardModelAndCreds(*card);
        const ModelAndCreds check = co_await std::move(checking);
        try {
            BackendFactory::backend(check.model, check.creds);
        } catch (const std::exception&) {
            throw TranslateError(TranslateError::Kind::noModelBackend);
        }
    }
    if (!self) co_return;

    std::optional<QString> transcript = findTranscript(needs_.writer.stored(*card).blocks, block.id);
    if (!transcript) {
        auto transcribing = transcribeAudio(block, *card);
        co_await std::move(transcribing);
        if (!self) co_return;
        transcript = findTranscript(needs_.writer.stored(*card).blocks, block.id);
        if (!transcript) throw TranslateError(TranslateError::Kind::emptyText);
    }

    auto resolving = cardModelAndCreds(*card);
    const ModelAndCreds use = co_await std::move(resolving);
    const Translator translator(use.model, use.creds);
    auto translating = translator.translate(*transcript, language);
    const QString translation = co_await std::move(translating);
    if (!self) co_return;
    needs_.writer.addBlocks(*card, {blocktexts::translationBlock(translation, language, block.id)}, block.id,
                            QStringLiteral("The translation"));
}

QCoro::Task<void> TranscriptionService::translateTextBlock(Block block, QString language,
                                                          std::optional<QString> cardID) {
    const std::optional<QString> card = needs_.selection.resolve(cardID);
    if (!card) throw TranslateError(TranslateError::Kind::noCard);
    QPointer<TranscriptionService> self(this);
    auto resolving = cardModelAndCreds(*card);
    const ModelAndCreds use = co_await std::move(resolving);
    try {
        BackendFactory::backend(use.model, use.creds);
    } catch (const std::exception&) {
        throw TranslateError(TranslateError::Kind::noModelBackend);
    }
    if (!block.data.isText() || block.data.textValue().trimmed().isEmpty()) {
        throw TranslateError(TranslateError::Kind::emptyText);
    }
    const Translator translator(use.model, use.creds);
    auto translating = translator.translate(block.data.textValue(), language);
    const QString translation = co_await std::move(translating);
    if (!self) co_return;
    needs_.writer.addBlocks(*card, {blocktexts::translationBlock(translation, language, block.id)}, block.id,
                            QStringLiteral("The translation"));
}

QCoro::Task<void> TranscriptionService::summarizeBlock(QString blockID, QString cardID) {
    std::optional<QString> text;
    for (const Block& b : needs_.writer.stored(cardID).blocks) {
        if (b.id != blockID) continue;
        if (b.data.isText() && !b.data.textValue().trimmed().isEmpty()) text = b.data.textValue();
        break;
    }
    if (!text) throw SummarizeError::emptyText();
    QPointer<TranscriptionService> self(this);
    auto resolving = cardModelAndCreds(cardID);
    const ModelAndCreds use = co_await std::move(resolving);
    const Summarizer summarizer(use.model, use.creds);
    auto summarizing = summarizer.summarize(*text);
    const QString summary = co_await std::move(summarizing);
    if (!self) co_return;
    const Block block{ULID::generate(), BlockType::Text, BlockData::text(summary), std::nullopt,
                      BlockMetadata{{QStringLiteral("source"), QStringLiteral("summary")}, {kSourceBlockID, blockID}}};
    needs_.writer.addBlocks(cardID, {block}, blockID, QStringLiteral("The summary"));
}

}  // namespace qn
