/*
 * Builds a placemark's short label, tells whether it has any address part, and maps text to a
 * travel mode.
 */
#include "maps/MapTypes.h"

#include <QStringList>

namespace qn {

QString Placemark::displayName() const {
    QStringList parts;
    // Pointers avoid copying the optionals; name "Museum" and area "Bavaria" without a locality
    // give "Museum, Bavaria".
    for (const auto* part : {&name, &locality, &administrativeArea})
        if (*part) parts << **part;
    return parts.join(QStringLiteral(", "));
}

bool Placemark::hasNoAddressParts() const {
    return !name && !thoroughfare && !locality && !administrativeArea && !postalCode && !country;
}

TravelMode travelModeFromText(const QString& text) {
    if (text == QLatin1String("walking")) return TravelMode::walking;
    if (text == QLatin1String("transit")) return TravelMode::transit;
    return TravelMode::driving;
}

}  // namespace qn
