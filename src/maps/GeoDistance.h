#pragma once

#include "maps/MapTypes.h"

namespace qn {

// Straight-line (geodesic) distance in metres between two points on the WGS-84
// ellipsoid, by Vincenty's inverse formula; nearly antipodal points, where that
// iteration does not settle, fall back to the great circle on the mean radius.
// Non-finite input gives not-a-number.
double geodesicDistance(const GeoCoordinate& a, const GeoCoordinate& b);

}  // namespace qn
