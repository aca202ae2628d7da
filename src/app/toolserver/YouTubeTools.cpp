// youtube.search, youtube.get_transcript, youtube.get_metadata.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include "app/toolserver/IngestToolSupport.h"
#include "app/toolserver/ToolGroups.h"
#include "blocks/CardTitle.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/Clock.h"
#include "ingest/YouTubeIngestor.h"
#include "ingest/YouTubeSearchClient.h"
#include "mcp/MCPError.h"
#include "store/Blobs.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// Returned as an ordinary result, not thrown, by the two handlers that need the ingestor.
const QString kInstallHint = QStringLiteral(
    "yt-dlp is not installed. Tell the user to run this command in a terminal: apt install yt-dlp — then retry.");

// An ingestor supplied through the context's seams takes precedence; otherwise a default one is
// built for each call.
YouTubeIngestor ingestorFor(const ToolContext& ctx) {
    return ctx.seams.youtube ? YouTubeIngestor(*ctx.seams.youtube) : YouTubeIngestor();
}

// Turns the results into one JSON array, in the order given. The same text becomes the search
// block's data and the tool's answer, so the two agree.
QString resultsText(const QList<YouTubeSearchResult>& results) {
    QJsonArray array;
    for (const YouTubeSearchResult& r : results) {
        array.append(QJsonObject{{QStringLiteral("video_id"), r.videoID},
                                 {QStringLiteral("title"), r.title},
                                 {QStringLiteral("channel"), r.channel},
                                 {QStringLiteral("url"), r.url},
                                 {QStringLiteral("description_snippet"), r.descriptionSnippet}});
    }
    const QString text = AppMCPServer::jsonString(array);
    // Guards against an empty serialization, so the block and the caller still get a valid JSON
    // array.
    return text.isEmpty() ? QStringLiteral("[]") : text;
}

// Checks the query and folder, reads the credentials, searches, then stores the results as a new
// card. Nothing is written until the search has succeeded, so a failed search leaves no card
// behind.
QCoro::Task<QString> youtubeSearch(Context ctx, QJsonObject args) {
    const std::optional<QString> query = stringArg(args, QStringLiteral("query"));
    if (!query || query->isEmpty()) fail(QStringLiteral("missing argument: query"));
    // The default of 10 applies only when the value is missing or not an integral number: the
    // string "5" gives 10, while 2,000,000 is clamped to 1,000,000.
    const qint64 maxResults = integerArg(args, QStringLiteral("max_results"), -1'000'000, 1'000'000).value_or(10);
    // A folder that no list shows takes no card: an unknown one is refused before the
    // search, and one trashed or deleted for good while the call waited, in the insert.
    QString folderID = stringArg(args, QStringLiteral("folder_id")).value_or(QString());
    // A missing folder_id and an empty one both mean the root.
    if (folderID.isEmpty()) folderID = QStringLiteral("root");
    if (!folderAccepts(*ctx, folderID)) folderNotFound(folderID);
    // The card's title as the title field would keep it (a given empty title stays empty,
    // as the caller asked); without one, "YouTube: " and the query.
    const QString title =
        cardTitle(stringArg(args, QStringLiteral("card_title")).value_or(QStringLiteral("YouTube: ") + *query));

    const Creds creds = co_await loadCredentials(*ctx);
    // A missing key and an empty one are treated alike, and the call ends before any search
    // request is made.
    if (!creds.youtubeAPIKey || creds.youtubeAPIKey->isEmpty()) throw YouTubeSearchError::noAPIKey();
    // Stays empty unless the seams name a base URL.
    std::optional<QUrl> base;
    if (!ctx->seams.youtubeSearchBaseURL.isEmpty()) base = ctx->seams.youtubeSearchBaseURL;
    const YouTubeSearchClient client(*creds.youtubeAPIKey, base);
    const QList<YouTubeSearchResult> results = co_await client.search(*query, maxResults);

    const QString text = resultsText(results);
    // result_count is the number of results that came back, which may differ from max_results.
    Block block{ULID::generate(), BlockType::YoutubeSearch, BlockData::text(text), std::nullopt,
                BlockMetadata{{QStringLiteral("query"), *query},
                              {QStringLiteral("result_count"), QString::number(results.size())}}};
    QStringList lines;
    for (const YouTubeSearchResult& r : results) lines << r.title + QStringLiteral(" — ") + r.channel;
    const QDateTime now = Clock::now();
    // Built once, outside the retried write, so a repeated attempt inserts the same card ID and
    // the same times.
    const CardRecord card{ULID::generate(), folderID, title, bodyJSON({block}), lines.join(u'\n'), std::nullopt,
                          std::nullopt,     now,      now,   false,             false,             std::nullopt};
    try {
        // The lambda may run more than once while another program holds the lock, so it owns
        // copies of the context and card and consumes neither. Each attempt goes through
        // writeCard, which reports the committed record.
        auto writing = untilUnlocked([ctx, card] {
            writeCard(*ctx, [&](AppDatabase& db) {
                // The folder is judged again as part of the insert, because the first check was
                // made before the waits. folderNotFound throws out of the insert, and no card is
                // stored.
                return std::optional(db.insertCard(card, [&](CardRecord& placing) {
                    if (!folderAccepts(*ctx, placing.folderID)) folderNotFound(placing.folderID);
                }));
            });
        });
        co_await std::move(writing);
    } catch (const MCPError&) {
        // Tool errors such as "folder not found" keep their own text; the handler below gives
        // other exceptions the write-failure wording.
        throw;
    } catch (const std::exception& e) {
        writeFailed(QStringLiteral("the search-results card"), e);
    }
    // Comes after the awaited write, so a failed insert announces nothing.
    ctx->cardsMutated();
    co_return text;
}

// The fields shared by the artifact's metadata and the transcript and metadata results. Duration
// is left out; youtubeGetMetadata adds it.
QJsonObject metaJSON(const YouTubeVideoMeta& meta) {
    return QJsonObject{{QStringLiteral("video_id"), meta.videoID},
                       {QStringLiteral("title"), meta.title},
                       {QStringLiteral("channel"), meta.channel},
                       {QStringLiteral("url"), meta.url}};
}

// Fetches captions, or transcribes the audio when there are none, then stores the text as a file
// and appends a transcript block plus text blocks. The card is looked up first and compared again
// in the final append, since the fetch and the transcription may take long.
QCoro::Task<QString> youtubeGetTranscript(Context ctx, QJsonObject args) {
    const std::optional<QString> urlText = stringArg(args, QStringLiteral("url"));
    const std::optional<QString> cardID = stringArg(args, QStringLiteral("card_id"));
    const std::optional<QUrl> url = urlText ? parsedURL(*urlText) : std::nullopt;
    // One error covers a missing URL, one that cannot be parsed and a missing card_id.
    if (!url || !cardID) fail(QStringLiteral("missing argument: url or card_id"));
    const SeenCard card = seeCard(*ctx, *cardID);

    const YouTubeIngestor ingestor = ingestorFor(*ctx);
    // Leaves before the blob folder is created or anything is fetched.
    if (!ingestor.isAvailable()) co_return kInstallHint;
    const QString blobs = Config::blobDir();
    QDir().mkpath(blobs);

    const YouTubeTranscriptFetch fetched = co_await ingestor.fetchTranscript(*url);
    YouTubeTranscript transcript;
    if (fetched.kind == YouTubeTranscriptFetch::Kind::captions) {
        transcript = fetched.transcript;
    } else {
        QString text;
        // Holds a transcription error until the audio file is deleted, so one remove serves both
        // success and failure before the error is rethrown.
        std::exception_ptr failure;
        try {
            text = co_await transcribeAudio(*ctx, fetched.audioPath);
        } catch (...) {
            failure = std::current_exception();
        }
        QFile::remove(fetched.audioPath);
        if (failure) std::rethrow_exception(failure);
        transcript.meta = fetched.meta;
        // Transcribed audio has a single text, so it serves as both the stored file and the plain
        // text, and no segments are set.
        transcript.vttText = text;
        transcript.plainText = text;
    }

    // Encoded once, so the stored file and sizeBytes describe the same data. The size counts UTF-8
    // bytes, not characters: "é" counts as 2.
    const QByteArray bytes = transcript.vttText.toUtf8();
    CallBlob blob(ctx, writeBlob(bytes, blobs));
    const YouTubeVideoMeta& meta = transcript.meta;
    QJsonObject artifactMeta = metaJSON(meta);
    artifactMeta.insert(QStringLiteral("source"), QStringLiteral("youtube"));
    ArtifactRecord artifact;
    artifact.id = ULID::generate();
    artifact.cardID = *cardID;
    artifact.kind = QStringLiteral("text/vtt");
    artifact.filename = meta.videoID + QStringLiteral(".vtt");
    artifact.blobPath = blob.ref().path;
    artifact.mimeType = QStringLiteral("text/vtt");
    artifact.sizeBytes = bytes.size();
    artifact.sha256 = blob.ref().sha256;
    artifact.textCache = transcript.plainText;
    const QString metaText = AppMCPServer::jsonString(artifactMeta);
    // Keeps the metadata a valid JSON object even if serialization yields no text.
    artifact.metadataJSON = metaText.isEmpty() ? QStringLiteral("{}") : metaText;
    artifact.createdAt = Clock::now();

    const bool timed = transcript.hasTimestamps();
    // The block's own text is empty: it points to the transcript file through the artifact ID, and
    // the readable text follows in separate blocks.
    const Block transcriptBlock{ULID::generate(), BlockType::Transcript, BlockData::text(QString()), artifact.id,
                                BlockMetadata{{QStringLiteral("video_id"), meta.videoID},
                                              {QStringLiteral("title"), meta.title},
                                              {QStringLiteral("channel"), meta.channel},
                                              {QStringLiteral("url"), meta.url},
                                              {QStringLiteral("source"), QStringLiteral("youtube")},
                                              {QStringLiteral("has_timestamps"),
                                               timed ? QStringLiteral("true") : QStringLiteral("false")}}};
    QList<Block> add{transcriptBlock};
    // The emptiness check matters because graphemePieces gives one empty piece for empty text,
    // which would add a blank block. A text of 25,000 clusters becomes three blocks of 10,000,
    // 10,000 and 5,000.
    if (!transcript.plainText.isEmpty())
        for (const QString& piece : graphemePieces(transcript.plainText, 10000)) add << newBlock(BlockType::Text, piece);
    // The blocks and the artifact land in one transaction, or none do. `blob` is moved from here
    // on and must not be used again.
    auto appending = appendWithFile(ctx, card, add, artifact, std::move(blob));
    co_await std::move(appending);

    QJsonObject result = metaJSON(meta);
    result.insert(QStringLiteral("card_id"), *cardID);
    result.insert(QStringLiteral("block_id"), transcriptBlock.id);
    result.insert(QStringLiteral("segment_count"), static_cast<qint64>(transcript.segments.size()));
    // One less than the list, which starts with the transcript block: for 25,000 clusters `add`
    // holds 4 blocks and this reports 3.
    result.insert(QStringLiteral("text_blocks"), static_cast<qint64>(add.size() - 1));
    result.insert(QStringLiteral("has_timestamps"), timed);
    QString text = AppMCPServer::jsonString(result);
    co_return text;
}

// Read-only: it fetches the video's details and returns them without touching a card or a file.
QCoro::Task<QString> youtubeGetMetadata(Context ctx, QJsonObject args) {
    const std::optional<QString> urlText = stringArg(args, QStringLiteral("url"));
    const std::optional<QUrl> url = urlText ? parsedURL(*urlText) : std::nullopt;
    if (!url) fail(QStringLiteral("missing argument: url"));
    const YouTubeIngestor ingestor = ingestorFor(*ctx);
    if (!ingestor.isAvailable()) co_return kInstallHint;
    const YouTubeVideoMeta meta = co_await ingestor.fetchMetadata(*url);
    QJsonObject result = metaJSON(meta);
    // The key is present even when the duration is unknown; its value is then null.
    result.insert(QStringLiteral("duration_seconds"),
                  meta.durationSeconds ? QJsonValue(*meta.durationSeconds) : QJsonValue(QJsonValue::Null));
    QString text = AppMCPServer::jsonString(result);
    co_return text;
}

// An overload of the shared asyncTool for plain coroutine functions. A function name converts
// directly to this pointer type, while the shared one needs a std::function built, so the calls
// below choose this one. The handler keeps its own copy of the context, and `body` takes both
// arguments by value, so a suspended call does not depend on the handler's captures.
MCPServerTool asyncTool(const QString& name, const QString& description, const QByteArray& schema, const Context& ctx,
                        QCoro::Task<QString> (*body)(Context, QJsonObject)) {
    MCPToolHandler handler = [ctx, body](QJsonObject args) { return body(ctx, std::move(args)); };
    return MCPServerTool{name, description, schema, std::move(handler)};
}

}  // namespace

// Registers the three tools with their argument schemas. The required lists match what the
// handlers refuse to do without, but the handlers still check for themselves. max_results is
// declared an integer because integerArg accepts only JSON numbers.
void registerYouTubeTools(MCPServer& server, const Context& ctx) {
    const auto s = &AppMCPServer::schema;
    server.registerTool(asyncTool(
        QStringLiteral("youtube.search"),
        QStringLiteral("Search YouTube for videos. Creates a search-results card and returns "
                       "[{video_id,title,channel,url,description_snippet}]. Include channel name in the query to "
                       "filter by channel (e.g. 'RAG Quenvarro')."),
        s({{"query", F::String}, {"max_results", F::Integer}, {"folder_id", F::String}, {"card_title", F::String}},
          {"query"}),
        ctx, youtubeSearch));
    server.registerTool(asyncTool(
        QStringLiteral("youtube.get_transcript"),
        QStringLiteral("Fetch the transcript for a YouTube video. Falls back to local audio transcription if captions "
                       "are unavailable. Appends a transcript block to the given card."),
        s({{"url", F::String}, {"card_id", F::String}}, {"url", "card_id"}), ctx, youtubeGetTranscript));
    server.registerTool(asyncTool(
        QStringLiteral("youtube.get_metadata"),
        QStringLiteral("Fetch title, channel, and duration for a YouTube video without downloading transcript."),
        s({{"url", F::String}}, {"url"}), ctx, youtubeGetMetadata));
}

}  // namespace qn::tools
