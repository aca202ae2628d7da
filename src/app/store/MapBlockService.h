#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/Error.h"
#include "maps/LocationManager.h"
#include "maps/MapSettings.h"

namespace qn {

class CardWriter;
class SelectedCard;
class Toasts;
struct Block;

// The map block operations: a pin at the computer's current position, a pin at a place
// found from its text, a route between two places, and where the map services live.
// Blocks are appended through the card writer. Lives on the main thread.
class MapBlockService : public QObject {
    Q_OBJECT
public:
    // A place text the geocoder found nothing for.
    class MapError : public qn::Error {
    public:
        enum class Case { geocodeFailed };
        explicit MapError(Case c)
            : qn::Error(QStringLiteral("Address not found — try a more specific location.")), case_(c) {}
        Case errorCase() const noexcept { return case_; }

    private:
        Case case_;
    };

    // `settings` gives the map services' addresses (empty: MapSettings::current()) and
    // `location` the options of the location requests (empty: the program's own source).
    MapBlockService(CardWriter& writer, Toasts& toasts, const SelectedCard& selection,
                    std::function<MapSettings()> settings, std::function<LocationManager::Options()> location,
                    QObject* parent = nullptr);

    // A pin at the computer's current position on the selected card: returns at once;
    // the request, the reverse geocoding and the write run in a task that ends with the
    // toast "Location added" or "Location unavailable: <reason>". Nothing without a
    // selected card.
    void addMapBlock();
    // A pin at the place found for `address` on the card selected when called. Throws
    // the geocoder's error, MapError when nothing is found, and qn::Error when the card
    // cannot be written; toast "Location added".
    QCoro::Task<void> addMapBlock(QString address);
    // A route block between two places found from their texts; the mode text is stored
    // as given. Failures as for addMapBlock(address); toast "Route added".
    QCoro::Task<void> addMapRoute(QString origin, QString destination, QString mode);
    // The location request of the latest addMapBlock(), while it runs.
    LocationManager* locationManager() const { return locationManager_.get(); }
    // Where the map services live (the views draw tiles and routes from them).
    MapSettings mapSettings() const;

Q_SIGNALS:
    void locationManagerChanged();

private:
    QCoro::Task<void> addCurrentLocation(QString cardID, std::shared_ptr<LocationManager> manager);
    // Appends one block to the card; throws qn::Error when it cannot be stored.
    void appendMapBlock(const QString& cardID, const Block& block);

    CardWriter& writer_;
    Toasts& toasts_;
    const SelectedCard& selection_;
    std::function<MapSettings()> settings_;
    std::function<LocationManager::Options()> location_;
    std::shared_ptr<LocationManager> locationManager_;
};

}  // namespace qn
