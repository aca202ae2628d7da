// weather.radar_snapshot.

#include <QDir>
#include <QJsonObject>

#include "app/toolserver/MapToolSupport.h"
#include "app/toolserver/ToolGroups.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/Clock.h"
#include "core/JsonWriter.h"
#include "core/NumberText.h"
#include "maps/MapPicture.h"
#include "maps/WeatherRadar.h"
#include "store/Blobs.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// A body this size or smaller holds no radar picture.
constexpr qsizetype kEmptyImageBytes = 1000;

// Coroutine body of weather.radar_snapshot. It takes its context and arguments by value, so they
// outlive each co_await. Everything that can refuse the call runs before the blob is written, and
// the card changes only in the final appendWithFile.
QCoro::Task<QString> radarSnapshot(Context ctx, QJsonObject args) {
    const MapSettings settings = ctx->mapSettings();
    const MapServices services(settings);

    // The place, then the card, then the radar service.
    GeoCoordinate at;
    QString label;
    const auto lat = stringArg(args, QStringLiteral("lat"));
    const auto lon = stringArg(args, QStringLiteral("lon"));
    // Coordinates arrive as text and count only as a pair: lat "40.7" with lon "abc" leaves `lo`
    // empty, so the address is tried next, and without one the call fails.
    const auto la = lat ? readNumber(*lat) : std::nullopt;
    const auto lo = lon ? readNumber(*lon) : std::nullopt;
    const auto address = stringArg(args, QStringLiteral("address"));
    if (la && lo) {
        at = GeoCoordinate{*la, *lo};
        label = coordinateLabel(at);
    } else if (address && !address->isEmpty()) {
        const auto place = co_await geocodeFirst(services, *address);
        if (!place) fail(place.failure(QStringLiteral("Could not geocode: ") + *address));
        at = *place->location;
        label = nameOr(*place, *address);
    } else {
        fail(QStringLiteral("Provide 'lat'+'lon' or 'address'"));
    }
    // Taken before the radar wait, so the append can compare the card with this state and refuse
    // one trashed or deleted meanwhile.
    const SeenCard card = checkedTargetCard(*ctx, args);
    // A radius_deg that is missing, not a string or not readable as a number keeps 3.0 without an
    // error.
    double r = 3.0;
    if (const auto radius = stringArg(args, QStringLiteral("radius_deg")))
        if (const auto n = readNumber(*radius)) r = *n;

    // A failed fetch reads as its own error: the bound it passed, the time-out, the
    // connection's failure.
    const MapHttpReply reply = co_await WeatherRadar::fetch(settings, at, r);
    if (reply.status < 200 || reply.status > 299) fail(QStringLiteral("NOAA radar returned HTTP %1").arg(reply.status));
    // The bound is inclusive: 1000 bytes is refused, 1001 goes on to the decoding check.
    if (reply.body.size() <= kEmptyImageBytes)
        fail(QStringLiteral("NOAA returned an empty image — location may be outside US radar coverage"));
    // An error page sent with 200 is no picture: never store it as one.
    QImage radar;
    // Decoding is only a test here. The bytes stored below are the reply's own or the composite's,
    // not a re-encoding of `radar`.
    if (!radar.loadFromData(reply.body)) fail(QStringLiteral("NOAA radar returned no image"));

    // The map picture under it; without one the radar picture is stored alone.
    QByteArray stored = reply.body;
    // The radius is doubled for the map's span: the default 3.0 asks for 6.0 degrees. If either
    // the map or the composite is missing, `stored` keeps the plain radar bytes.
    if (const auto map = co_await MapPicture::render(at, 2 * r, QSize(800, 600), settings))
        if (const auto composite = MapPicture::compositeScreen(*map, reply.body)) stored = *composite;

    const QString blobDir = Config::blobDir();
    // From here the file belongs to the call: an exception before the artifact is stored makes the
    // holder remove a file this call wrote.
    CallBlob blob(ctx, writeBlob(stored, blobDir));
    // Generated ahead of the record because the file name, the artifact and the photo block's link
    // all carry the same ID.
    const QString artifactID = ULID::generate();
    JsonWriter meta;
    meta.beginObject();
    meta.key(u"source");
    meta.value(u"NOAA");
    meta.key(u"location");
    meta.value(label);
    meta.key(u"lat");
    // Written raw, so the artifact's metadata holds a JSON number; the block metadata below holds
    // the same value as text.
    meta.raw(numberText(at.latitude).toLatin1());
    meta.key(u"lon");
    meta.raw(numberText(at.longitude).toLatin1());
    meta.endObject();
    ArtifactRecord artifact;
    artifact.id = artifactID;
    artifact.cardID = card.id;
    artifact.kind = QStringLiteral("image/png");
    artifact.filename = QStringLiteral("radar_") + artifactID + QStringLiteral(".png");
    artifact.blobPath = blob.ref().path;
    artifact.mimeType = QStringLiteral("image/png");
    // Measured on `stored`, not on the reply, since the composite may have replaced it.
    artifact.sizeBytes = stored.size();
    artifact.sha256 = blob.ref().sha256;
    artifact.metadataJSON = QString::fromUtf8(meta.bytes());
    artifact.createdAt = Clock::now();

    Block photo{ULID::generate(), BlockType::Photo, BlockData::empty(), artifactID,
                BlockMetadata{{QStringLiteral("source"), QStringLiteral("NOAA radar")},
                              {QStringLiteral("location"), label},
                              {QStringLiteral("lat"), numberText(at.latitude)},
                              {QStringLiteral("lon"), numberText(at.longitude)},
                              {QStringLiteral("radius"), numberText(r)}}};
    // The move hands the file's hold to the append, so `blob` must not be read afterwards; its
    // path and hash were copied into the artifact above.
    auto appending = appendWithFile(ctx, card, {photo}, artifact, std::move(blob));
    co_await std::move(appending);
    // Reached only once the append has committed, so "ok" means the photo is on the card.
    QJsonObject o;
    o.insert(QStringLiteral("status"), QStringLiteral("ok"));
    o.insert(QStringLiteral("location"), label);
    o.insert(QStringLiteral("lat"), at.latitude);
    o.insert(QStringLiteral("lon"), at.longitude);
    co_return AppMCPServer::jsonString(o);
}

}  // namespace

// Every field is declared a string because the handler reads them with stringArg, which treats a
// JSON number as missing. The required list is empty since lat with lon or an address will do, a
// choice the handler checks itself.
void registerWeatherTools(MCPServer& server, const Context& ctx) {
    server.registerTool(asyncTool(
        QStringLiteral("weather.radar_snapshot"),
        QStringLiteral("Download the latest NOAA base-reflectivity radar image for a location and append it as a photo "
                       "block. Provide lat/lon or an address. radius_deg controls how wide an area is shown (default "
                       "3.0 ≈ metro-area view; 8–12 for a regional view). No API key required — uses public NOAA "
                       "ImageServer."),
        AppMCPServer::schema({{"lat", F::String},
                              {"lon", F::String},
                              {"address", F::String},
                              {"radius_deg", F::String},
                              {"card_id", F::String}},
                             {}),
        ctx, radarSnapshot));
}

}  // namespace qn::tools
