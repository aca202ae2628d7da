// Importing documents and audio files into a card, and the background Markdown
// reformatting of imported documents and new transcripts. Files are read, converted and
// decoded on worker threads, and their blocks written there too.

#include "app/store/ImportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QSet>

#include "agent/providers/BackendFactory.h"
#include "agent/turns/AgentMessage.h"
#include "agent/turns/AgentTool.h"
#include "app/store/BlockTexts.h"
#include "app/store/CardWriter.h"
#include "app/store/DocumentConverter.h"
#include "app/store/ImportFormatter.h"
#include "app/store/MediaService.h"
#include "app/store/ModelAccess.h"
#include "app/store/MonoWavDecoder.h"
#include "app/store/PdfText.h"
#include "app/store/SelectedCard.h"
#include "app/store/SpreadsheetImport.h"
#include "app/store/Toasts.h"
#include "app/store/Worker.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/Files.h"
#include "core/LoadableModule.h"
#include "core/UserText.h"
#include "core/UserWrites.h"
#include "spells/SpellLoader.h"
#include "store/Blobs.h"

namespace qn {

namespace {

const QString kFormatStatus = QStringLiteral("format_status");

// The most text one import puts on a card, in UTF-8 bytes. A card's row is read again
// whenever it changes (by the card list, by the editor holding it), and that read grows
// with the row: with this much the window still answers within a tenth of a second.
constexpr qsizetype kImportedTextMaxBytes = kTextFile.maxBytes;

// The longest text handed to the model to format, in UTF-16 units: more than any model
// takes in one request (a million tokens is about 4 MB of text). A request is built on the
// window's thread, and one of many megabytes would hold it up, only to be refused.
constexpr qsizetype kMostTextFormatted = 8 * kMiB;

// The UTF-8 length of `text`, counted without converting it.
qsizetype utf8Size(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

const QSet<QString>& logExtensions() {
    static const QSet<QString> set{QStringLiteral("log"), QStringLiteral("txt"), QStringLiteral("csv"),
                                   QStringLiteral("tsv"), QStringLiteral("out"), QStringLiteral("err"),
                                   QStringLiteral("syslog")};
    return set;
}

}  // namespace

// What an import found in the file, made ready on the worker: the text trimmed and
// counted, so the main thread only hands the block to the card writer.
struct ImportedText {
    QString text{};                    // trimmed
    std::optional<QString> failure{};  // shown as "Import failed: …"
    bool emptyFile = false;            // the file has no bytes at all
    qsizetype count = 0;               // the text's words (a document) or lines (a log)
};

namespace {

using Extracted = ImportedText;

// The file's text in the encoding its byte-order mark names, else as UTF-8, else as ISO
// Latin-1; a failure when it cannot be read or holds no text (an archive, a picture).
Extracted readText(const QString& path) {
    QByteArray bytes;
    TextEnd end = TextEnd::complete;
    try {
        const UserFile file(path, kTextFile);
        bytes = file.readAll();
        if (file.grewWhileRead()) end = TextEnd::mayBeCut;
    } catch (const UserFileError& e) {
        return {QString(), e.message()};
    }
    if (bytes.isEmpty()) return {QString(), std::nullopt, true};
    std::optional<QString> text = decodeUserText(bytes, end);
    if (!text) {
        return {QString(), QStringLiteral("%1 is not a text document").arg(QFileInfo(path).fileName())};
    }
    return {std::move(*text)};
}

Extracted extractDocument(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    // A document is a file, or a folder for a rich-text bundle.
    if (!info.exists() || !info.isReadable()) {
        return {QString(), QStringLiteral("Couldn't read %1.").arg(info.fileName())};
    }
    if (extension == QLatin1String("pdf")) {
        try {
            const UserFile file(path, kDocumentFile);
            if (file.size() == 0) return {QString(), std::nullopt, true};
            return {extractPDFText(file.openName())};
        } catch (const UserFileError& e) {
            return {QString(), e.message()};
        } catch (const ModuleUnavailableError& e) {
            return {QString(), e.message()};
        }
    }
    if (DocumentConverter::handles(extension)) {
        if (info.isFile() && info.size() == 0) return {QString(), std::nullopt, true};
        try {
            return {DocumentConverter::convert(path, extension)};
        } catch (const DocumentConverter::Error& e) {
            return {QString(), e.message()};
        } catch (const UserFileError& e) {
            return {QString(), e.message()};
        }
    }
    return readText(path);
}

// `read` with its text trimmed and its words (a document) or lines (a log) counted; a
// failure when the text is more than a card takes.
Extracted prepared(Extracted read, bool asLog, const QString& filename) {
    if (read.failure) return read;
    const bool hadText = !read.text.isEmpty();
    read.text = blocktexts::trimmed(read.text);
    if (utf8Size(read.text) > kImportedTextMaxBytes) {
        return {QString(), QStringLiteral("%1 is too large: a card takes at most %2 MB of imported text")
                               .arg(filename)
                               .arg(kImportedTextMaxBytes / kMiB)};
    }
    read.count = asLog ? blocktexts::lineCount(read.text) : blocktexts::wordCount(read.text);
    // A log with no text at all (an empty sheet) is said to be empty.
    read.emptyFile = read.emptyFile || (asLog && !hadText);
    return read;
}

// An import under way as the program's end names it.
QString importName(const QString& filename) {
    return QStringLiteral("the import of %1").arg(filename);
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
    // Under way until the imported block is stored or the toast says why not (the
    // formatting that follows is not waited for): the program's end waits for it, or
    // names it.
    const UserWrites::Entry underWay = UserWrites::enter(importName(filename));

    if (extension == QLatin1String("xlsx")) {
        Extracted sheet;
        try {
            // An empty file is said to be empty, as for every other kind, not handed to unzip.
            auto convert = onWorker<Extracted>([filePath] {
                const QFileInfo file(filePath);
                if (file.isFile() && file.size() == 0) return Extracted{QString(), std::nullopt, true};
                return prepared(Extracted{spreadsheetCSV(filePath)}, true, file.fileName());
            });
            sheet = co_await std::move(convert);
        } catch (const std::exception& e) {
            if (self) toasts_.showToast(QStringLiteral("XLSX import failed: ") + errorText(e));
            co_return;
        }
        if (!self) co_return;
        QString csvName = filename;
        csvName.replace(QStringLiteral(".xlsx"), QStringLiteral(".csv"));
        auto append = importAsLog(sheet, sheet.emptyFile ? filename : csvName, cardID);
        co_await std::move(append);
        co_return;
    }
    if (logExtensions().contains(extension)) {
        auto reading =
            onWorker<Extracted>([filePath, filename] { return prepared(readText(filePath), true, filename); });
        const Extracted read = co_await std::move(reading);
        if (!self) co_return;
        auto append = importAsLog(read, filename, cardID);
        co_await std::move(append);
        co_return;
    }

    auto extraction = onWorker<Extracted>([filePath, extension, filename] {
        return prepared(extractDocument(filePath, extension), false, filename);
    });
    const Extracted extracted = co_await std::move(extraction);
    if (!self) co_return;
    if (extracted.failure) {
        toasts_.showToast(QStringLiteral("Import failed: ") + *extracted.failure);
        co_return;
    }
    if (extracted.text.isEmpty()) {
        toasts_.showToast(nothingImportedText(filename, extracted.emptyFile));
        co_return;
    }

    const Block block{ULID::generate(), BlockType::FileImport, BlockData::text(extracted.text), std::nullopt,
                      BlockMetadata{{QStringLiteral("filename"), filename},
                                    {QStringLiteral("extension"), extension},
                                    {QStringLiteral("word_count"), QString::number(extracted.count)},
                                    {kFormatStatus, QStringLiteral("pending")}}};
    // Its formatting counts as under way from before it is stored: a card opened meanwhile
    // does not start another.
    formatting_.insert(block.id);
    auto adding = addOnWorker(cardID, block, QStringLiteral("The imported document"));
    const bool written = co_await std::move(adding);
    if (!self) co_return;
    if (!written) {
        formatting_.remove(block.id);
        co_return;
    }
    toasts_.showToast(filename + QString::fromUtf8(" imported — formatting…"));
    reformatImportedBlock(block.id, cardID, extracted.text);
}

QCoro::Task<bool> ImportService::editOnWorker(QString cardID, QString what,
                                              std::function<void(CardRecord&, QList<Block>&)> edit) {
    // A card holding a document of many megabytes takes long to write: the worker writes
    // it, in the card's line, and this coroutine goes on once it is done.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> written = promise->future();
    promise->start();
    writer_.editOnWorker(cardID, what, std::move(edit), [promise](bool done) {
        promise->addResult(done);
        promise->finish();
    });
    co_await written;
    // A writer gone before the write ended drops the promise unfinished: nothing written.
    co_return written.resultCount() > 0 && written.result();
}

QCoro::Task<bool> ImportService::addOnWorker(QString cardID, Block block, QString what) {
    return editOnWorker(cardID, what, [block](CardRecord&, QList<Block>& list) { list.append(block); });
}

QCoro::Task<bool> ImportService::setMetaOnWorker(QString blockID, QString cardID, BlockMetadata values) {
    return editOnWorker(cardID, QStringLiteral("The formatted document"),
                        [blockID, values](CardRecord&, QList<Block>& list) {
                            for (Block& block : list) {
                                if (block.id != blockID) continue;
                                BlockMetadata meta = block.metadata.value_or(BlockMetadata{});
                                meta.insert(values);
                                block.metadata = meta;
                                return;
                            }
                            throw CardWriter::NoChange{};  // the block went meanwhile
                        });
}

QCoro::Task<void> ImportService::importAsLog(ImportedText read, QString filename, QString cardID) {
    QPointer<ImportService> self(this);
    if (read.failure) {
        toasts_.showToast(QStringLiteral("Import failed: ") + *read.failure);
        co_return;
    }
    if (read.text.isEmpty()) {
        toasts_.showToast(nothingImportedText(filename, read.emptyFile));
        co_return;
    }
    const Block block{ULID::generate(), BlockType::DraftLog, BlockData::text(read.text), std::nullopt,
                      BlockMetadata{{QStringLiteral("filename"), filename},
                                    {QStringLiteral("line_count"), QString::number(read.count)},
                                    {QStringLiteral("locked"), QStringLiteral("false")}}};
    auto adding = addOnWorker(cardID, block, QStringLiteral("The imported log"));
    const bool written = co_await std::move(adding);
    if (!written || !self) co_return;
    toasts_.showToast(QStringLiteral("%1 opened as log (%2 lines)").arg(filename).arg(read.count));
}

void ImportService::formatLeftPending(const QString& cardID, const QList<Block>& blocks) {
    for (const Block& block : blocks) {
        if (block.type != BlockType::FileImport && block.type != BlockType::Transcript) continue;
        if (!block.metadata || block.metadata->value(kFormatStatus) != QLatin1String("pending")) continue;
        if (formatting_.contains(block.id)) continue;
        reformatImportedBlock(block.id, cardID, block.data.isText() ? block.data.textValue() : QString());
    }
}

QCoro::Task<void> ImportService::reformatImportedBlock(QString blockID, QString cardID, QString rawText) {
    QPointer<ImportService> self(this);
    // Known as under way until it ends, however it ends.
    formatting_.insert(blockID);
    const auto ended = qScopeGuard([self, blockID] {
        if (self) self->formatting_.remove(blockID);
    });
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
        auto marking = setMetaOnWorker(blockID, cardID, {{kFormatStatus, QStringLiteral("no_key")}});
        co_await std::move(marking);
        co_return;
    }
    if (rawText.size() > kMostTextFormatted) {
        // The call could only fail: it fails without being made.
        auto marking = setMetaOnWorker(blockID, cardID, {{kFormatStatus, QStringLiteral("error")}});
        co_await std::move(marking);
        co_return;
    }

    auto collector = std::make_shared<SummaryCollector>();
    bool failed = false;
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
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        auto marking = setMetaOnWorker(blockID, cardID, {{kFormatStatus, QStringLiteral("error")}});
        co_await std::move(marking);
        co_return;
    }
    if (collector->text().isEmpty()) {
        // Nothing to show instead of the text: the row shows the text itself again.
        auto marking = setMetaOnWorker(blockID, cardID, {{kFormatStatus, QStringLiteral("error")}});
        co_await std::move(marking);
        co_return;
    }
    // One write, on a worker (the card may hold a large document); a block deleted
    // meanwhile is left alone and nothing is reported.
    auto recording = setMetaOnWorker(
        blockID, cardID,
        {{QStringLiteral("formatted_md"), collector->text()}, {kFormatStatus, QStringLiteral("done")}});
    const bool written = co_await std::move(recording);
    if (written && self) toasts_.showToast(QStringLiteral("Document formatted"));
}

QCoro::Task<Block> ImportService::importAudioFile(QString filePath, std::optional<QString> cardID) {
    const std::optional<QString> target = selection_.resolve(cardID);
    if (!target) throw ImportAudioError(ImportAudioError::Kind::noCard);
    QPointer<ImportService> self(this);
    auto underWay =
        std::make_shared<UserWrites::Entry>(UserWrites::enter(importName(QFileInfo(filePath).fileName())));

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
    const std::optional<Block> block = media_.appendStoredAudio(
        *target, std::move(stored.blob), stored.duration, AudioPlacement{.named = std::move(underWay)});
    if (!block) throw ImportAudioError(ImportAudioError::Kind::saveFailed, QString(), true);
    co_return *block;
}

}  // namespace qn
