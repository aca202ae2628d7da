#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/Error.h"

namespace qn {

// A position on the WGS-84 ellipsoid, in degrees.
struct GeoCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoCoordinate&) const = default;
};

// One answer of the geocoder or reverse geocoder.
struct Placemark {
    std::optional<GeoCoordinate> location;
    std::optional<QString> name;
    std::optional<QString> thoroughfare;
    std::optional<QString> locality;
    std::optional<QString> administrativeArea;
    std::optional<QString> postalCode;
    std::optional<QString> country;
    QString title;  // one-line address; may be empty

    // Name, locality and administrative area, those present, joined by ", ".
    QString displayName() const;
    // True when none of name, thoroughfare, locality, administrative area, postal code
    // and country is present.
    bool hasNoAddressParts() const;
};

// One place found by a local search.
struct MapItem {
    std::optional<QString> name;
    std::optional<QString> phone;
    std::optional<QString> category;
    std::optional<GeoCoordinate> position;
    QString title;  // one-line address; may be empty
};

enum class TravelMode { driving, walking, transit };

// "walking" and "transit" (exact, case-sensitive) select their modes; any other text
// is driving.
TravelMode travelModeFromText(const QString& text);

// Directions between two points.
struct Route {
    double metres = 0;
    double seconds = 0;
    QString name;
    QList<GeoCoordinate> polyline;
};

// A failure of a map service: no connection, a time-out, an error status, an answer
// that cannot be read, no route, a mode the service does not offer. The text is fit to
// show a user and names no request address.
class MapServiceError : public Error {
public:
    enum class Kind { network, timeout, status, decode, noRoute, unsupported };
    MapServiceError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace qn
