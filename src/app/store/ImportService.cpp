// Importing documents and audio files into a card, and the background Markdown
// reformatting of imported documents and new transcripts. Files are read, converted and
// decoded on worker threads; the main thread only writes the resulting block.

#include "app/store/ImportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>

#include "agent/turns/AgentMessage.h"
#include "agent/turns/AgentTool.h"
#include "agent/providers/BackendFactory.h"
#include "app/store/CardWriter.h"
#include "app/store/ModelAccess.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "app/store/BlockTexts.h"
#include "app/store/DocumentConverter.h"
#include "app/store/ImportFormatter.h"
#include "app/store/MediaService.h"
#include "app/store/MonoWavDecoder.h"
#include "app/store/PdfText.h"
#include "app/store/SpreadsheetImport.h"
#include "app/store/Worker.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/LoadableModule.h"
#include "spells/SpellLoader.h"
#include "store/Blobs.h"

namespace qn {

namespace {

const QString kFormatStatus = QStringLiteral("format_status");

const QSet<QString>& logExtensions() {
    static const QSet<QString> set{QStringLiteral("log"), QStringLiteral("txt"), QStringLiteral("csv"),
                                   QStringLiteral("tsv"), QStringLiteral("out"), QStringLiteral("err"),
                                   QStringLiteral("syslog")};
    return set;
}

// What an import found in the file.
struct Extracted {
    QString text{};
    std::optional<QString> failure{};  // shown as "Import failed: …"
    bool emptyFile = false;            // the file has no bytes at all
};

// The file as UTF-8, else as ISO Latin-1; a failure when it cannot be read.
Extracted readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QString(), QStringLiteral("Couldn't read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()), false};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {QString(), QStringLiteral("Couldn't read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()), false};
    }
    if (bytes.isEmpty()) return {QString(), std::nullopt, true};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return {text, std::nullopt, false};
    return {QString::fromLatin1(bytes), std::nullopt, false};
}

Extracted extractDocument(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    // A document is a file, or a folder for a rich-text bundle.
    if (!info.exists() || !info.isReadable()) {
        return {QString(), QStringLiteral("Couldn't read %1.").arg(info.fileName()), false};
    }
    if (info.isFile() && info.size() == 0) return {QString(), std::nullopt, true};
    if (extension == QLatin1String("pdf")) {
        try {
            return {extractPDFText(path), std::nullopt, false};
        } catch (const ModuleUnavailableError& e) {
            return {QString(), e.message(), false};
        }
    }
    if (DocumentConverter::handles(extension)) {
        try {
            return {DocumentConverter::convert(path, extension), std::nullopt, false};
        } catch (const DocumentConverter::Error& e) {
            return {QString(), e.message(), false};
        }
    }
    return readText(path);
}

// Why an import stored nothing: the file was empty, or it held no text.
QString nothingImportedText(const QString& filename, bool emptyFile) {
    return emptyFile ? QString::fromUtf8("%1 is empty — nothing was imported.").arg(filename)
                     : QString::fromUtf8("No text found in %1 — nothing was imported.").arg(filename);
}

}  // namespace

ImportService::ImportService(CardWriter& writer, MediaService& media, Toasts& toasts, const SelectedCard& selection,
                             ModelAccess& models, QObject* parent)
    : QObject(parent), writer_(writer), media_(media), toasts_(toasts), selection_(selection), models_(models) {}

QCoro::Task<void> ImportService::importFile(QString filePath) {
    const std::optional<QString> selected = selection_.selectedCardID();
    if (!selected) co_return;
    const QString cardID = *selected;
    const QFileInfo info(filePath);
    const QString filename = info.fileName();
    const QString extension = info.suffix().toLower();
    QPointer<ImportService> self(this);

    if (extension == QLatin1String("xlsx")) {
        // An empty file is said to be empty, as for every other kind, not handed to unzip.
        struct Sheet {
            QString csv;
            bool emptyFile = false;
        };
        Sheet sheet;
        try {
            auto convert = onWorker<Sheet>([filePath] {
                const QFileInfo file(filePath);
                if (file.isFile() && file.size() == 0) return Sheet{QString(), true};
                return Sheet{spreadsheetCSV(filePath), false};
            });
            sheet = co_await std::move(convert);
        } catch (const std::exception& e) {
            if (self) toasts_.showToast(QStringLiteral("XLSX import failed: ") + errorText(e));
            co_return;
        }
        if (!self) co_return;
        if (sheet.emptyFile) {
            toasts_.showToast(nothingImportedText(filename, true));
            co_return;
        }
        const QString csv = sheet.csv;
        QString csvName = filename;
        csvName.replace(QStringLiteral(".xlsx"), QStringLiteral(".csv"));
        auto append = importAsLog(csv, csvName, cardID);
        co_await std::move(append);
        co_return;
    }
    if (logExtensions().contains(extension)) {
        auto reading = onWorker<Extracted>([filePath] { return readText(filePath); });
        const Extracted read = co_await std::move(reading);
        if (!self) co_return;
        if (read.failure) {
            toasts_.showToast(QStringLiteral("Import failed: ") + *read.failure);
            co_return;
        }
        if (read.emptyFile) {
            toasts_.showToast(nothingImportedText(filename, true));
            co_return;
        }
        auto append = importAsLog(read.text, filename, cardID);
        co_await std::move(append);
        co_return;
    }

    auto extraction = onWorker<Extracted>([filePath, extension] { return extractDocument(filePath, extension); });
    const Extracted extracted = co_await std::move(extraction);
    if (!self) co_return;
    if (extracted.failure) {
        toasts_.showToast(QStringLiteral("Import failed: ") + *extracted.failure);
        co_return;
    }
    const QString text = blocktexts::trimmed(extracted.text);
    if (text.isEmpty()) {
        toasts_.showToast(nothingImportedText(filename, extracted.emptyFile));
        co_return;
    }

    const Block block{ULID::generate(), BlockType::FileImport, BlockData::text(text), std::nullopt,
                      BlockMetadata{{QStringLiteral("filename"), filename},
                                    {QStringLiteral("extension"), extension},
                                    {QStringLiteral("word_count"), QString::number(blocktexts::wordCount(text))},
                                    {kFormatStatus, QStringLiteral("pending")}}};
    if (writer_.addBlocks(cardID, {block}, std::nullopt, QStringLiteral("The imported document")) !=
        CardWriter::Change::written)
        co_return;
    toasts_.showToast(filename + QString::fromUtf8(" imported — formatting…"));
    reformatImportedBlock(block.id, cardID, text);
}

QCoro::Task<void> ImportService::importAsLog(QString text, QString filename, QString cardID) {
    const QString trimmedText = blocktexts::trimmed(text);
    if (trimmedText.isEmpty()) {
        toasts_.showToast(nothingImportedText(filename, text.isEmpty()));
        co_return;
    }
    const qsizetype lines = blocktexts::lineCount(trimmedText);
    const Block block{ULID::generate(), BlockType::DraftLog, BlockData::text(trimmedText), std::nullopt,
                      BlockMetadata{{QStringLiteral("filename"), filename},
                                    {QStringLiteral("line_count"), QString::number(lines)},
                                    {QStringLiteral("locked"), QStringLiteral("false")}}};
    if (writer_.addBlocks(cardID, {block}, std::nullopt, QStringLiteral("The imported log")) !=
        CardWriter::Change::written)
        co_return;
    toasts_.showToast(QStringLiteral("%1 opened as log (%2 lines)").arg(filename).arg(lines));
}

QCoro::Task<void> ImportService::reformatImportedBlock(QString blockID, QString cardID, QString rawText) {
    QPointer<ImportService> self(this);
    const QString spellsDir = QDir(Config::configDir()).filePath(QStringLiteral("spells"));
    auto loading = onWorker<Spell>([spellsDir] {
        SpellLoader::seed(importformatter::spellID, importformatter::seedTOML(), spellsDir);
        return SpellLoader::load(importformatter::spellID, spellsDir).value_or(importformatter::builtInSpell());
    });
    Spell spell = co_await std::move(loading);
    if (!self) co_return;
    // The credentials first: the model for the keys follows what was just loaded.
    auto credsLoad = models_.loadCredsInBackground();
    const std::optional<Creds> creds = co_await std::move(credsLoad);
    if (!self) co_return;
    spell.model = models_.resolveModel(cardID, std::nullopt).qualified();
    std::shared_ptr<InferenceBackend> backend;
    try {
        if (creds) backend = BackendFactory::backend(spell.modelID(), *creds);
    } catch (const std::exception&) {
        // No backend: the block is marked below and keeps its imported text.
    }
    if (!backend) {
        writer_.updateBlockMeta(blockID, cardID, kFormatStatus, QStringLiteral("no_key"));
        co_return;
    }

    auto collector = std::make_shared<SummaryCollector>();
    const QList<AgentMessage> messages{
        AgentMessage{.role = AgentMessage::Role::user, .content = importformatter::request(rawText)}};
    try {
        const OnDelta onDelta = [collector](QString piece) -> QCoro::Task<void> {
            collector->append(piece);
            co_return;
        };
        const QList<AgentTool> noTools;
        auto streaming = backend->stream(messages, spell, noTools, onDelta);
        co_await std::move(streaming);
    } catch (const std::exception&) {
        if (self) writer_.updateBlockMeta(blockID, cardID, kFormatStatus, QStringLiteral("error"));
        co_return;
    }
    if (!self || collector->text().isEmpty()) co_return;
    // Two writes, each re-reading the card; a block deleted meanwhile is left alone and
    // nothing is reported.
    if (!writer_.updateBlockMeta(blockID, cardID, QStringLiteral("formatted_md"), collector->text())) co_return;
    if (!writer_.updateBlockMeta(blockID, cardID, kFormatStatus, QStringLiteral("done"))) co_return;
    toasts_.showToast(QStringLiteral("Document formatted"));
}

QCoro::Task<Block> ImportService::importAudioFile(QString filePath, std::optional<QString> cardID) {
    const std::optional<QString> target = selection_.resolve(cardID);
    if (!target) throw ImportAudioError(ImportAudioError::Kind::noCard);
    QPointer<ImportService> self(this);

    // Decoding and storing the bytes both happen on the worker; the main thread only
    // records the artifact and the block.
    struct Stored {
        BlobRef blob;  // held until its artifact is written
        double duration = 0;
        QString failure;
    };
    const QString blobs = Config::blobDir();
    auto decoding = onWorker<Stored>([filePath, blobs] {
        const DecodedAudio audio = decodeToMonoWAV(filePath);
        Stored out;
        out.duration = audio.duration;
        try {
            out.blob = writeBlob(audio.wav, blobs);
        } catch (const std::exception& e) {
            out.failure = errorText(e);
        }
        return out;
    });
    Stored stored = co_await std::move(decoding);
    if (!self) throw ImportAudioError(ImportAudioError::Kind::saveFailed);
    if (!stored.failure.isEmpty()) {
        throw ImportAudioError(ImportAudioError::Kind::saveFailed,
                               QStringLiteral("Couldn't save the audio: ") + stored.failure, false);
    }
    // The card writer tells why it could not store the audio (and removes its file).
    const std::optional<Block> block =
        media_.appendStoredAudio(*target, std::move(stored.blob), stored.duration);
    if (!block) throw ImportAudioError(ImportAudioError::Kind::saveFailed, QString(), true);
    co_return *block;
}

}  // namespace qn
