// Web page and YouTube ingest: pages as Markdown with their picked images, videos as
// transcripts, and the user's summarise spell over a stored page.

#include "app/store/IngestService.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <syslog.h>

#include "agent/turns/AgentMessage.h"
#include "agent/providers/BackendFactory.h"
#include "app/store/CardWriter.h"
#include "app/store/ModelAccess.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "store/AppDatabase.h"
#include "store/UnusedBlobs.h"
#include "app/store/BlockTexts.h"
#include "app/store/ImportFormatter.h"
#include "app/store/Worker.h"
#include "app/toolserver/AppMCPServer.h"
#include "app/toolserver/ToolSupport.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/Clock.h"
#include "ingest/FetchGuard.h"
#include "ingest/ImageFiles.h"
#include "ingest/URLIngestor.h"
#include "ingest/YouTubeIngestor.h"
#include "speech/WhisperTranscriber.h"
#include "spells/SpellLoader.h"
#include "store/Blobs.h"
#include "core/SettingsKeys.h"

namespace qn {

namespace {

// Both failure toasts of ingestYouTubeURL start with this prefix, so a transcript that could not
// be made and a file that could not be written read alike. The exception's own words follow it.
const QString kYouTubeFailed = QStringLiteral("YouTube ingest failed: ");

// Diagnostic lines go to the system journal only.
void logLine(const QString& line) {
    // The line goes in as the argument of "%s", not as the format: addresses carry escapes such as
    // "%20", which syslog would otherwise read as conversions. The named byte array keeps the text
    // alive during the call.
    const QByteArray bytes = (QStringLiteral("[ingest] ") + line).toUtf8();
    ::syslog(LOG_INFO, "%s", bytes.constData());
}

QString compactJSON(const QJsonObject& object) {
    const QString text = AppMCPServer::jsonString(object);
    // An empty result becomes "{}", so the metadata column holds a JSON object and not an empty
    // string.
    return text.isEmpty() ? QStringLiteral("{}") : text;
}

ArtifactRecord pageArtifact(const QString& cardID, const QUrl& url, const QString& urlText, const QString& text) {
    ArtifactRecord a;
    a.id = ULID::generate();
    a.cardID = cardID;
    a.kind = QStringLiteral("text/html");
    a.filename = url.host().isEmpty() ? QStringLiteral("page") : url.host();
    a.mimeType = QStringLiteral("text/html");
    // Counted in UTF-8 bytes, not in QString's 16-bit units: "é" is one unit but two bytes.
    a.sizeBytes = text.toUtf8().size();
    a.textCache = text;
    a.metadataJSON = compactJSON(QJsonObject{{QStringLiteral("url"), urlText}});
    a.createdAt = Clock::now();
    return a;
}

// The longest address an ingest is named by; a longer one is cut, with "…" at the cut.
constexpr qsizetype kMostNameChars = 80;

// The block points at its row through `artifactID`, so it must be given the id of the record that
// goes to the writer in the same call.
Block pageBlock(const QUrl& url, const QString& urlText, const QString& text, const QString& artifactID) {
    return Block{ULID::generate(), BlockType::UrlIngest, BlockData::text(text), artifactID,
                 BlockMetadata{{QStringLiteral("url"), urlText}, {QStringLiteral("domain"), url.host()}}};
}

}  // namespace

// Needs holds references to the writer, toasts, selection and models, so those objects must
// outlive the service. The database is shared and may be kept longer by a running cleanup.
IngestService::IngestService(Needs needs, Options options, QObject* parent)
    : QObject(parent), needs_(std::move(needs)), options_(std::move(options)) {}

UserWrites::Entry IngestService::ingestUnderWay(const QString& address) {
    // Named by the address as the user typed it, less a password it may carry.
    const QUrl url(address, QUrl::StrictMode);
    // The address is rebuilt by toString only when there is a password to remove; otherwise it
    // stays exactly as the user typed it.
    QString shown = url.isValid() && !url.password().isEmpty() ? url.toString(QUrl::RemovePassword) : address;
    if (shown.size() > kMostNameChars) {
        // One place is kept for the "…": a 100-character address becomes its first 79 characters
        // plus the mark, 80 in total. If the 79th is the first half of a surrogate pair, the cut
        // moves back to 78, since half a pair is not valid text.
        qsizetype cut = kMostNameChars - 1;
        if (shown.at(cut - 1).isHighSurrogate()) --cut;
        shown = shown.left(cut) + QChar(0x2026);
    }
    return UserWrites::enter(QStringLiteral("the ingest of %1").arg(shown));
}

bool IngestService::isYouTubeURL(const QString& text) {
    // By the parsed host: a text that merely contains a YouTube address is not one.
    return YouTubeIngestor::isVideoLink(QUrl(text, QUrl::StrictMode));
}

IngestService::WebImageMetadata IngestService::webImageMetadata(const QUrl& url, const QString& path) {
    WebImageMetadata meta;
    // Set before the early return, so an empty path still yields a type while width and height
    // stay unset.
    meta.mimeType = imageMimeType(url.toString(QUrl::FullyEncoded));
    // The size as the picture's header gives it: decoding the whole picture would only
    // cost time and memory, and one larger than the reader's allocation limit would
    // have none. A blob's name has no suffix: the bytes tell the format.
    if (path.isEmpty()) return meta;
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // QImageReader gives an invalid size for bytes it cannot read as a picture. Both fields then
    // stay unset, which downloadWebImage stores as missing values in the row and as "0" in the
    // block's metadata.
    if (size.isValid() && !size.isEmpty()) {
        meta.width = size.width();
        meta.height = size.height();
    }
    return meta;
}

std::unique_ptr<Transcriber> IngestService::makeYouTubeTranscriber() const {
    // The setting is read anew for each transcription, so a changed model applies from the next
    // video on without a restart.
    if (options_.makeYouTubeTranscriber) return options_.makeYouTubeTranscriber();
    // Videos without captions go through the on-device engine with the chosen model.
    const QString chosen = QSettings().value(settingskeys::whisperModel, QStringLiteral("base")).toString();
    return std::make_unique<WhisperTranscriber>(whisperModelFromSettingsValue(chosen));
}

YouTubeIngestor IngestService::youtubeIngestor() const {
    return options_.youtube ? YouTubeIngestor(*options_.youtube) : YouTubeIngestor();
}

// Returns text only when a fetch failed and the caller has to show it. A refused write also
// returns nothing, because the writer's toast has already told the user.
QCoro::Task<std::optional<QString>> IngestService::ingestURL(QString text) {
    const std::optional<QString> selected = needs_.selection.selectedCardID();
    if (!selected) co_return std::nullopt;
    // Copied before the first wait: the user may select another card while the page loads, and the
    // page and its summary must still go to this one.
    const QString cardID = *selected;
    const QUrl url(text, QUrl::StrictMode);
    // A scheme is asked for separately because "example.com/a" parses as a valid relative address,
    // which could not be fetched.
    if (!url.isValid() || url.scheme().isEmpty()) co_return std::nullopt;
    // The coroutine can outlive the service. After a wait, `self` must be checked before any
    // member is touched; the failure path below needs no check, as it uses locals only.
    QPointer<IngestService> self(this);
    // Under way until the page is stored or has failed: the program's end waits for it,
    // or names it.
    UserWrites::Entry underWay = ingestUnderWay(text);
    if (isYouTubeURL(text)) {
        // `underWay` stays in this frame while the video is awaited, so the entry covers the whole
        // YouTube ingest, transcription included.
        auto video = ingestYouTubeURL(url, cardID);
        co_return co_await std::move(video);
    }
    QString markdown;
    try {
        const URLIngestor ingestor(options_.fetchGuard);
        auto fetching = ingestor.fetch(url);
        markdown = co_await std::move(fetching);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("page fetch failed for %1: %2").arg(text, errorText(e)));
        // An end waiting for the ingest says that it failed, and why.
        underWay.fail(errorText(e));
        co_return errorText(e);
    }
    if (!self) co_return std::nullopt;
    const ArtifactRecord artifact = pageArtifact(cardID, url, text, markdown);
    // Named until it lands, also while another program's lock keeps it waiting; refused
    // (the toast says why), it is named as failed to an end waiting for it.
    auto named = std::make_shared<UserWrites::Entry>(std::move(underWay));
    if (!needs_.writer.appendArtifactBlock(cardID, artifact, pageBlock(url, text, markdown, artifact.id),
                                           QStringLiteral("page"), BlobRef{}, named)) {
        named->fail(QString());
        co_return std::nullopt;
    }
    // Written, or kept with the write that holds it: the summary is not waited for.
    named.reset();
    co_await summarizeIngestedPage(markdown, cardID);
    co_return std::nullopt;
}

// Stores a page whose text the caller already has, so no page is fetched and YouTube links get no
// special path here. Pictures are downloaded one after another, then page and pictures go to the
// writer together.
QCoro::Task<void> IngestService::ingestURLFetched(QString urlString, QString strippedText, QStringList selectedImageURLs) {
    const std::optional<QString> selected = needs_.selection.selectedCardID();
    if (!selected) co_return;
    const QString cardID = *selected;
    const QUrl url(urlString, QUrl::StrictMode);
    if (!url.isValid()) co_return;
    QPointer<IngestService> self(this);
    // Held apart from the service so that picture files can still be dropped after the service is
    // gone.
    const std::shared_ptr<AppDatabase> db = needs_.db;
    UserWrites::Entry underWay = ingestUnderWay(urlString);
    const ArtifactRecord page = pageArtifact(cardID, url, urlString, strippedText);
    QList<ArtifactRecord> artifacts{page};
    QList<Block> add{pageBlock(url, urlString, strippedText, page.id)};
    QList<BlobRef> files;
    // The pictures' files are written as they come; their rows and blocks only with the
    // page, in one write: an ingest cut on its way leaves no row, and the files no row
    // names go at the next start.
    for (const QString& image : selectedImageURLs) {
        std::optional<WebImage> photo = co_await downloadWebImage(QUrl(image), cardID);
        if (!self) {
            // The page write that would have named these files will not happen, so the picture
            // just received is dropped along with the earlier ones. The drops are started but not
            // awaited.
            if (photo) files << std::move(photo->blob);
            for (BlobRef& file : files) auto dropping = dropUnusedBlob(db, std::move(file));
            co_return;
        }
        // A picture that failed is left out and the page is stored without it. With three picks
        // and the second failing, the lists hold the page, picture 1 and picture 3, while `files`
        // has two entries because the page has no blob.
        if (!photo) continue;
        artifacts << photo->artifact;
        add << photo->block;
        files << std::move(photo->blob);
    }
    auto named = std::make_shared<UserWrites::Entry>(std::move(underWay));
    if (!needs_.writer.appendArtifactBlocks(cardID, artifacts, add, QStringLiteral("page"), std::move(files),
                                            named)) {
        named->fail(QString());
        co_return;
    }
    named.reset();  // the summary is not waited for
    co_await summarizeIngestedPage(strippedText, cardID);
}

// Reports failure as an empty result after a log line, not as an exception, so that one bad
// picture does not end the ingest of its page. On success the caller receives the held file and
// must store it or drop it.
QCoro::Task<std::optional<IngestService::WebImage>> IngestService::downloadWebImage(QUrl url, QString cardID) {
    const QString address = url.toString(QUrl::FullyEncoded);
    FetchOptions options;
    options.userAgent = URLIngestor::userAgent();
    options.timeoutMs = URLIngestor::timeoutMs();
    options.maxBytes = kMaxImageBytes;
    // This text states the limit in words, so it has to change together with kMaxImageBytes.
    options.tooLargeText = QStringLiteral("the image is larger than 64 MiB");
    QPointer<IngestService> self(this);
    std::unique_ptr<FetchStream> response;
    try {
        auto opening = options_.fetchGuard.open(url, options);
        response = co_await std::move(opening);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("image fetch failed for %1: %2").arg(address, errorText(e)));
        co_return std::nullopt;
    }
    const FetchResponse& head = response->head();
    // Checked before the body is read, so an error page or an HTML answer never reaches a blob
    // file. A response that is not HTTP skips both checks.
    if (head.isHttp) {
        if (head.status >= 400) {
            logLine(QStringLiteral("image fetch HTTP %1 for %2").arg(head.status).arg(address));
            co_return std::nullopt;
        }
        // A missing type is let through. The comparison ignores letter case: "Image/PNG" passes,
        // "text/html; charset=utf-8" does not.
        if (!head.contentType.isEmpty() && !head.contentType.toLower().startsWith("image/")) {
            logLine(QStringLiteral("image fetch wrong Content-Type '%1' for %2")
                        .arg(QString::fromLatin1(head.contentType), address));
            co_return std::nullopt;
        }
    }
    // The body goes to its blob file as it arrives (written on a file thread).
    std::optional<BlobRef> blob;
    try {
        // The reader borrows the stream by raw pointer. That holds because `response` stays in
        // this frame until the awaited write has ended.
        FetchStream* body = response.get();
        auto storing = writeBlobFrom(Config::blobDir(), [body] { return body->read(); });
        blob = co_await std::move(storing);
    } catch (const BlobWriteError&) {
        logLine(QStringLiteral("writeBlob failed for %1").arg(address));
        co_return std::nullopt;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("image fetch failed for %1: %2").arg(address, errorText(e)));
        co_return std::nullopt;
    }
    if (!blob) {
        logLine(QStringLiteral("image fetch returned 0 bytes: %1").arg(address));
        co_return std::nullopt;
    }
    // A picture written here that ends up in no artifact goes again (the rule of Blobs.h).
    const std::shared_ptr<AppDatabase> db = needs_.db;
    const QString path = blob->path;
    // Captures copies and calls a static method, so the worker never touches the service, which
    // may be destroyed meanwhile.
    std::function<WebImageMetadata()> read = [url, path] { return webImageMetadata(url, path); };
    const WebImageMetadata meta = co_await onWorker<WebImageMetadata>(std::move(read));
    if (!self) {
        auto dropping = dropUnusedBlob(db, std::move(*blob));
        co_await std::move(dropping);
        co_return std::nullopt;
    }
    const QString filename = imageFileName(url);
    ArtifactRecord artifact;
    artifact.id = ULID::generate();
    artifact.cardID = cardID;
    artifact.kind = meta.mimeType;
    artifact.filename = filename;
    artifact.blobPath = blob->path;
    artifact.mimeType = meta.mimeType;
    artifact.sizeBytes = blob->size;
    artifact.sha256 = blob->sha256;
    artifact.width = meta.width;
    artifact.height = meta.height;
    artifact.createdAt = Clock::now();
    BlockMetadata metadata;
    metadata.insert(QStringLiteral("filename"), filename);
    metadata.insert(QStringLiteral("sourceURL"), address);
    metadata.insert(QStringLiteral("width"), QString::number(meta.width.value_or(0)));
    metadata.insert(QStringLiteral("height"), QString::number(meta.height.value_or(0)));
    const Block block{ULID::generate(), BlockType::Photo, BlockData::empty(), artifact.id, metadata};
    // The blob is moved last, after the row has taken its path, size and hash. The reference
    // travels with the row and block so the file stays held until the page's write takes it over.
    std::optional<WebImage> photo = WebImage{artifact, block, std::move(*blob)};
    co_return photo;
}

QCoro::Task<void> IngestService::summarizeIngestedPage(QString text, QString cardID) {
    QPointer<IngestService> self(this);
    const QString spellsDir = QDir(Config::configDir()).filePath(QStringLiteral("spells"));
    std::function<QList<Spell>()> load = [spellsDir] { return SpellLoader::loadAll(spellsDir); };
    QList<Spell> spells = co_await onWorker<QList<Spell>>(std::move(load));
    if (!self) co_return;
    const Spell* chosen = nullptr;
    for (const Spell& s : spells) {
        // The first match in load order wins, by exact id or by a name containing the word in any
        // letter case: "Summarize Page" matches, "Summarise" does not.
        if (s.id == QLatin1String("summarize") || s.name.toLower().contains(QLatin1String("summarize"))) {
            chosen = &s;
            break;
        }
    }
    if (!chosen) co_return;
    // An empty allowlist sets no limit; one with entries must name "url_ingest", or the page is
    // left without a summary.
    if (!chosen->toolAllowlist.isEmpty() && !chosen->toolAllowlist.contains(QLatin1String("url_ingest"))) co_return;
    // `chosen` points into the local list, but the spell is passed by value, so the callee works
    // on its own copy.
    co_await runSummarizeSpell(*chosen, text, cardID);
}

// Ends silently on missing credentials, an unusable backend or a failed call: the page is already
// stored, and the summary is an extra.
QCoro::Task<void> IngestService::runSummarizeSpell(Spell spell, QString text, QString cardID) {
    QPointer<IngestService> self(this);
    const std::optional<Creds> creds = co_await needs_.models.loadCredsInBackground();
    if (!self || !creds) co_return;
    std::shared_ptr<InferenceBackend> backend;
    try {
        backend = BackendFactory::backend(spell.modelID(), *creds);
    } catch (const std::exception&) {
        co_return;
    }
    // Shared with the callback, so the collected text lives as long as either this coroutine or a
    // copy of the callback does.
    auto collector = std::make_shared<SummaryCollector>();
    const QList<AgentMessage> messages{AgentMessage(AgentMessage::Role::user,
                                                    QStringLiteral("Summarize the following:\n\n") + text, std::nullopt,
                                                    std::nullopt)};
    try {
        // The call is made outside the awaiting expression: this compiler's coroutine
        // code destroys temporaries of an awaited call (the callback here) twice.
        std::function<QCoro::Task<void>(QString)> onText = [collector](QString piece) -> QCoro::Task<void> {
            collector->append(piece);
            co_return;
        };
        QCoro::Task<AgentTurnResult> turn = backend->stream(messages, spell, {}, onText);
        co_await std::move(turn);
    } catch (const std::exception&) {
        // Text collected before the failure is discarded, so a half-finished summary is never
        // added to the card.
        co_return;
    }
    if (!self || collector->text().isEmpty()) co_return;
    const Block reply{ULID::generate(), BlockType::LlmReply, BlockData::text(collector->text()), std::nullopt,
                      std::nullopt};
    needs_.writer.addBlocks(cardID, {reply}, std::nullopt, QStringLiteral("The summary"));
}

// With the downloader, captions are used if the fetch brings them, otherwise the audio is
// transcribed, and failures are shown as toasts. Without it, a failed page fetch is returned to
// the caller instead. Neither path runs the summarise spell.
QCoro::Task<std::optional<QString>> IngestService::ingestYouTubeURL(QUrl url, QString cardID) {
    QPointer<IngestService> self(this);
    const YouTubeIngestor ingestor = youtubeIngestor();
    if (!ingestor.isAvailable()) {
        // No downloader: the link is stored as an ordinary page, cut into text blocks.
        QString markdown;
        try {
            const URLIngestor pages(options_.fetchGuard);
            auto fetching = pages.fetch(url);
            markdown = co_await std::move(fetching);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("page fetch failed for %1: %2").arg(url.toString(), errorText(e)));
            co_return errorText(e);
        }
        if (!self) co_return std::nullopt;
        // The first block carries the address and no text, and the page's text follows in separate
        // text blocks. A page without text therefore still leaves its link on the card. No
        // artifact row is made on this path.
        QList<Block> add{Block{ULID::generate(), BlockType::UrlIngest, BlockData::text(QString()), std::nullopt,
                               BlockMetadata{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
                                             {QStringLiteral("domain"), url.host()}}}};
        if (!markdown.isEmpty())
            for (const QString& piece : tools::graphemePieces(markdown, 10000))
                add << Block{.id = ULID::generate(), .type = BlockType::Text, .data = BlockData::text(piece)};
        needs_.writer.addBlocks(cardID, add, std::nullopt, QStringLiteral("The page"));
        co_return std::nullopt;
    }

    YouTubeTranscript transcript;
    try {
        const YouTubeTranscriptFetch fetched = co_await ingestor.fetchTranscript(url);
        if (fetched.kind == YouTubeTranscriptFetch::Kind::captions) {
            transcript = fetched.transcript;
        } else {
            QString text;
            // The exception is kept rather than left to escape, so the audio file is removed after
            // success and failure alike. It is then thrown again for the outer handler to show.
            std::exception_ptr failure;
            try {
                const std::unique_ptr<Transcriber> transcriber = makeYouTubeTranscriber();
                text = co_await transcriber->transcribe(fetched.audioPath, CancelToken());
            } catch (...) {
                failure = std::current_exception();
            }
            QFile::remove(fetched.audioPath);
            if (failure) std::rethrow_exception(failure);
            transcript.meta = fetched.meta;
            // The transcriber returns a single text, so it fills both the timed and the plain
            // field; captions arrive with their own transcript.
            transcript.vttText = text;
            transcript.plainText = text;
        }
    } catch (const std::exception& e) {
        // The toasts are reached through a member, so nothing is shown once the service is gone.
        if (self) needs_.toasts.showToast(kYouTubeFailed + errorText(e));
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;

    const QByteArray bytes = transcript.vttText.toUtf8();
    const QString blobs = Config::blobDir();
    BlobRef blob;
    try {
        // Takes copies of the bytes and the folder, so the write can finish even if the service is
        // destroyed while it runs.
        std::function<BlobRef()> write = [bytes, blobs] { return writeBlob(bytes, blobs); };
        blob = co_await onWorker<BlobRef>(std::move(write));
    } catch (const std::exception& e) {
        if (self) needs_.toasts.showToast(kYouTubeFailed + errorText(e));
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    const YouTubeVideoMeta& meta = transcript.meta;
    ArtifactRecord artifact;
    artifact.id = ULID::generate();
    artifact.cardID = cardID;
    artifact.kind = QStringLiteral("text/vtt");
    artifact.filename = meta.videoID + QStringLiteral(".vtt");
    artifact.blobPath = blob.path;
    artifact.mimeType = QStringLiteral("text/vtt");
    artifact.sizeBytes = bytes.size();
    artifact.sha256 = blob.sha256;
    // The row caches the plain text, while the block and the blob file hold the `vttText` form.
    // The size above is that of the bytes written to the file.
    artifact.textCache = transcript.plainText;
    artifact.metadataJSON = compactJSON(QJsonObject{{QStringLiteral("video_id"), meta.videoID},
                                                    {QStringLiteral("title"), meta.title},
                                                    {QStringLiteral("channel"), meta.channel},
                                                    {QStringLiteral("url"), meta.url},
                                                    {QStringLiteral("source"), QStringLiteral("youtube")}});
    artifact.createdAt = Clock::now();
    const Block block{ULID::generate(), BlockType::Transcript, BlockData::text(transcript.vttText), artifact.id,
                      BlockMetadata{{QStringLiteral("video_id"), meta.videoID},
                                    {QStringLiteral("title"), meta.title},
                                    {QStringLiteral("channel"), meta.channel},
                                    {QStringLiteral("url"), meta.url},
                                    {QStringLiteral("source"), QStringLiteral("youtube")},
                                    {QStringLiteral("has_timestamps"), transcript.hasTimestamps()
                                                                           ? QStringLiteral("true")
                                                                           : QStringLiteral("false")}}};
    // The blob is moved only here, after its path and hash were copied into the row. The result is
    // not used because nothing follows the write.
    needs_.writer.appendArtifactBlock(cardID, artifact, block, QStringLiteral("transcript"), std::move(blob));
    co_return std::nullopt;
}

}  // namespace qn
