// image.addFromURL.

#include <QJsonObject>

#include "app/toolserver/IngestToolSupport.h"
#include "app/toolserver/ToolGroups.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/Clock.h"
#include "ingest/FetchGuard.h"
#include "ingest/ImageFiles.h"
#include "store/Blobs.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// Checks run from cheap to costly: the URL and the card are settled before any download, and the
// card is written only once the whole image is stored. A failure along the way leaves the card
// without a new block.
QCoro::Task<QString> imageAddFromURL(Context ctx, QJsonObject args) {
    const std::optional<QString> urlText = stringArg(args, QStringLiteral("url"));
    const std::optional<QUrl> url = urlText ? parsedURL(*urlText) : std::nullopt;
    if (!url) fail(QStringLiteral("missing argument: url"));
    const FetchGuard guard = ctx->seams.fetchGuard;
    if (const auto reason = guard.urlRefusal(*url)) fail(QStringLiteral("URL refused: ") + reason->description());
    // An explicit card_id wins over the active card. The choice is made once, before the first
    // suspension, so selecting another card during the download does not redirect the image.
    std::optional<QString> cardID = stringArg(args, QStringLiteral("card_id"));
    if (!cardID) cardID = ctx->activeCardID();
    if (!cardID) fail(QStringLiteral("no card selected"));
    const SeenCard card = seeCard(*ctx, *cardID);

    FetchOptions options;
    // The limit is enforced by the fetch, but the size in the message is fixed text and has to
    // change together with kMaxImageBytes.
    options.maxBytes = kMaxImageBytes;
    options.tooLargeText = QStringLiteral("the image is larger than 64 MiB");
    std::unique_ptr<FetchStream> response;
    try {
        auto opening = guard.open(*url, options);
        response = co_await std::move(opening);
    } catch (const URLRefusedError& e) {
        // Opening can refuse as well as the check above; both are reported in the same words.
        fail(QStringLiteral("URL refused: ") + e.reason().description());
    }
    const FetchResponse& head = response->head();
    // A missing Content-Type is let through, and answers that are not HTTP skip both checks. The
    // type is tested before the status, so a 404 with a text/html page is reported as "not an
    // image", not as HTTP 404.
    if (head.isHttp && !head.contentType.isEmpty() && !head.contentType.startsWith("image/"))
        fail(QStringLiteral("URL did not return an image (Content-Type: %1)").arg(QString::fromLatin1(head.contentType)));
    if (head.isHttp && head.status >= 400) fail(QStringLiteral("the image download failed (HTTP %1)").arg(head.status));

    // The body goes to its blob file as it arrives (written on a file thread).
    FetchStream* body = response.get();
    std::optional<BlobRef> written;
    {
        // The lambda holds a bare pointer, so response must stay alive in this coroutine until
        // storing has finished.
        auto storing = writeBlobFrom(Config::blobDir(), [body] { return body->read(); });
        written = co_await std::move(storing);
    }
    if (!written) fail(QStringLiteral("the image download returned no data"));
    CallBlob blob(ctx, std::move(*written));  // the call's only hold on the file
    // Type and name both come from the URL, not from the Content-Type header.
    const QString mime = imageMimeType(*urlText);
    const QString filename = imageFileName(*url);
    ArtifactRecord artifact;
    artifact.id = ULID::generate();
    artifact.cardID = *cardID;
    artifact.kind = mime;
    artifact.filename = filename;
    // Path, size and hash are copied out here because blob is moved away in the append below.
    artifact.blobPath = blob.ref().path;
    artifact.mimeType = mime;
    artifact.sizeBytes = blob.ref().size;
    artifact.sha256 = blob.ref().sha256;
    artifact.metadataJSON = AppMCPServer::jsonString(QJsonObject{{QStringLiteral("sourceURL"), *urlText}});
    artifact.createdAt = Clock::now();
    // The block refers to its artifact by id, so the id has to be generated first.
    const Block photo{ULID::generate(), BlockType::Photo, BlockData::empty(), artifact.id,
                      BlockMetadata{{QStringLiteral("filename"), filename}, {QStringLiteral("sourceURL"), *urlText}}};
    auto appending = appendWithFile(ctx, card, {photo}, artifact, std::move(blob));
    co_await std::move(appending);
    QJsonObject result;
    result.insert(QStringLiteral("status"), QStringLiteral("ok"));
    result.insert(QStringLiteral("artifact_id"), artifact.id);
    result.insert(QStringLiteral("filename"), filename);
    QString text = AppMCPServer::jsonString(result);
    co_return text;
}

}  // namespace

void registerImageTools(MCPServer& server, const Context& ctx) {
    // The handler passes its own copy of ctx to the coroutine, which may outlast this call.
    MCPToolHandler handler = [ctx](QJsonObject args) { return imageAddFromURL(ctx, std::move(args)); };
    server.registerTool(MCPServerTool{
        QStringLiteral("image.addFromURL"),
        QStringLiteral("Download an image from a URL and add it as a photo block to the active card (or a specified "
                       "card_id). Handles jpeg, png, gif, webp."),
        AppMCPServer::schema({{"url", F::String}, {"card_id", F::String}}, {"url"}), std::move(handler)});
}

}  // namespace qn::tools
