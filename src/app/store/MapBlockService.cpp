// The store's map block operations: a pin at the current position, a pin at a place
// found from its text, and a route between two places.

#include "app/store/MapBlockService.h"

#include <QPointer>
#include <QStringList>

#include "app/store/CardWriter.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "blocks/Ulid.h"
#include "core/NumberText.h"
#include "maps/MapServices.h"

namespace qn {

namespace {

// A place as the blocks store it: `name` ends up in the address metadata, so it is the label
// beside the coordinates.
struct Found {
    GeoCoordinate at;
    QString name;
};

// The first placemark of the text, named by its parts or else by the text. The
// geocoder's own error passes through; nothing usable is MapError.
QCoro::Task<Found> geocodeOrThrow(MapServices services, QString text) {
    // Both parameters are held by value, so the coroutine keeps its own copies while it waits here
    // and `text` is still there for the fallback name.
    const QList<Placemark> found = co_await services.geocode(text);
    // The empty test has to come first, since first() needs an element. Only the first placemark
    // counts: if it has no location the lookup fails, even when a later one has.
    if (found.isEmpty() || !found.first().location) throw MapBlockService::MapError(MapBlockService::MapError::Case::geocodeFailed);
    const QString name = found.first().displayName();
    co_return Found{*found.first().location, name.isEmpty() ? text : name};
}

// Shared by both pin operations. Each call generates a new block id, and the coordinates go into
// the metadata as text.
Block pin(GeoCoordinate at, const QString& address) {
    return Block{ULID::generate(), BlockType::Map, BlockData::empty(), std::nullopt,
                 BlockMetadata{{QStringLiteral("lat"), numberText(at.latitude)},
                               {QStringLiteral("lon"), numberText(at.longitude)},
                               {QStringLiteral("address"), address}}};
}

}  // namespace

MapBlockService::MapBlockService(CardWriter& writer, Toasts& toasts, const SelectedCard& selection,
                                 std::function<MapSettings()> settings,
                                 std::function<LocationManager::Options()> location, QObject* parent)
    : QObject(parent),
      writer_(writer),
      toasts_(toasts),
      selection_(selection),
      settings_(std::move(settings)),
      location_(std::move(location)) {}

// Asked afresh on each call, so an operation works with the settings in force when it starts.
MapSettings MapBlockService::mapSettings() const { return settings_ ? settings_() : MapSettings::current(); }

void MapBlockService::appendMapBlock(const QString& cardID, const Block& block) {
    std::optional<CardRecord> written;
    try {
        // An empty result means there was no card to edit, which is told apart below from a failed
        // write. Handlers are tried in order, so the specific one stands before std::exception.
        written = writer_.tryEdit(cardID, [&](CardRecord&, QList<Block>& list) { list.append(block); });
    } catch (const BodyDecodeError&) {
        throw qn::Error(QStringLiteral("The card's blocks cannot be read; the map was not added."));
    } catch (const std::exception& e) {
        throw qn::Error(QStringLiteral("The map could not be saved: ") + errorText(e));
    }
    // Thrown outside the try, so the handler above cannot put its "could not be saved" text in
    // front.
    if (!written) throw qn::Error(QStringLiteral("The card no longer exists; the map was not added."));
}

void MapBlockService::addMapBlock() {
    const auto cardID = selection_.selectedCardID();
    if (!cardID) return;
    // Deleted from the event loop: the request may end inside the manager's own signal.
    std::shared_ptr<LocationManager> manager(
        new LocationManager(location_ ? location_() : LocationManager::Options{}),
        [](LocationManager* m) { m->deleteLater(); });
    // Set before the task starts: a QCoro task runs at once up to its first suspension, and its
    // end compares this member with its own manager. A replaced manager lives on through the share
    // its own task holds.
    locationManager_ = manager;
    Q_EMIT locationManagerChanged();
    // The returned task is dropped and nobody awaits it, so addCurrentLocation turns its failures
    // into toasts instead of letting them out.
    addCurrentLocation(*cardID, std::move(manager));
}

QCoro::Task<void> MapBlockService::addCurrentLocation(QString cardID, std::shared_ptr<LocationManager> manager) {
    // The service may be destroyed during any wait. The pointer then becomes null, and members may
    // be used after a co_await only once it has been checked.
    QPointer<MapBlockService> self(this);
    // Taken before the first wait, so the reverse geocoding below needs nothing from the service.
    const MapSettings settings = mapSettings();
    QString toast;
    try {
        const GeoCoordinate at = co_await manager->currentLocation();
        QString address;
        try {
            const QList<Placemark> found = co_await MapServices(settings).reverseGeocode(at);
            if (!found.isEmpty()) address = found.first().displayName();
        } catch (const std::exception&) {
            // Not reported: the coordinates name the place.
        }
        // Covers a failed lookup, an empty result and a placemark without a display name alike.
        if (address.isEmpty()) address = numberText(at.latitude) + QStringLiteral(", ") + numberText(at.longitude);
        if (!self) co_return;
        // A try of its own: the position was found, so a failed write shows its own message and
        // not "Location unavailable".
        try {
            appendMapBlock(cardID, pin(at, address));
            toast = QStringLiteral("Location added");
        } catch (const std::exception& e) {
            toast = errorText(e);
        }
    } catch (const std::exception& e) {
        toast = QStringLiteral("Location unavailable: ") + errorText(e);
    }
    // Checked again because a failed location request jumps past the check above.
    if (!self) co_return;
    toasts_.showToast(toast);
    // Only the latest request's manager is held; an earlier one ending leaves it.
    if (locationManager_ == manager) {
        // Cleared before the signal, so a slot that reads locationManager() gets null. The task's
        // own share keeps the manager alive until the coroutine ends.
        locationManager_.reset();
        Q_EMIT locationManagerChanged();
    }
}

QCoro::Task<void> MapBlockService::addMapBlock(QString address) {
    const auto cardID = selection_.selectedCardID();
    if (!cardID) co_return;
    QPointer<MapBlockService> self(this);
    // Failures are not caught here; they reach whoever awaits the task, and no toast is shown.
    const Found place = co_await geocodeOrThrow(MapServices(mapSettings()), address);
    if (!self) co_return;
    appendMapBlock(*cardID, pin(place.at, place.name));
    toasts_.showToast(QStringLiteral("Location added"));
}

QCoro::Task<void> MapBlockService::addMapRoute(QString origin, QString destination, QString mode) {
    const auto cardID = selection_.selectedCardID();
    if (!cardID) co_return;
    QPointer<MapBlockService> self(this);
    const MapServices services(mapSettings());
    // The lookups run one after the other, so an origin that fails ends the call before the
    // destination is tried. Between them only locals are used, hence the single check afterwards.
    const Found a = co_await geocodeOrThrow(services, origin);
    const Found b = co_await geocodeOrThrow(services, destination);
    if (!self) co_return;
    // Written only once both ends are known, so a half-resolved route never reaches the card. It
    // shares the Map type with pins and differs by its metadata keys.
    appendMapBlock(*cardID, Block{ULID::generate(), BlockType::Map, BlockData::empty(), std::nullopt,
                                  BlockMetadata{{QStringLiteral("origin_lat"), numberText(a.at.latitude)},
                                                {QStringLiteral("origin_lon"), numberText(a.at.longitude)},
                                                {QStringLiteral("origin_address"), a.name},
                                                {QStringLiteral("dest_lat"), numberText(b.at.latitude)},
                                                {QStringLiteral("dest_lon"), numberText(b.at.longitude)},
                                                {QStringLiteral("dest_address"), b.name},
                                                {QStringLiteral("route_mode"), mode}}});
    toasts_.showToast(QStringLiteral("Route added"));
}

}  // namespace qn
