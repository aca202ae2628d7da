/*
 * Computes the metres between two latitude/longitude pairs given in degrees. geodesicDistance()
 * refines the longitude difference on an auxiliary sphere until it stops moving, then scales the
 * arc to the ellipsoid. If 200 passes do not settle it, greatCircle() answers from the same
 * coordinates.
 */
#include "maps/GeoDistance.h"

#include <cmath>
#include <numbers>

namespace qn {

namespace {
constexpr double kA = 6378137.0;              // semi-major axis
constexpr double kF = 1.0 / 298.257223563;    // flattening
constexpr double kB = kA * (1.0 - kF);        // semi-minor axis
constexpr double kMeanRadius = 6371008.8;
constexpr double kRad = std::numbers::pi / 180.0;

// Haversine form; the min() keeps rounding from pushing the root above 1, where asin would give
// not-a-number.
double greatCircle(const GeoCoordinate& a, const GeoCoordinate& b) {
    const double p1 = a.latitude * kRad, p2 = b.latitude * kRad;
    const double dp = p2 - p1, dl = (b.longitude - a.longitude) * kRad;
    const double h = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 2 * kMeanRadius * std::asin(std::min(1.0, std::sqrt(h)));
}
}  // namespace

double geodesicDistance(const GeoCoordinate& a, const GeoCoordinate& b) {
    if (!std::isfinite(a.latitude) || !std::isfinite(a.longitude) || !std::isfinite(b.latitude) ||
        !std::isfinite(b.longitude))
        return std::nan("");
    // Needs no wrap at the date line, because lambda enters the formulas through its sine and
    // cosine: 179 to -179 gives -358 degrees, which acts as 2.
    const double L = (b.longitude - a.longitude) * kRad;
    const double U1 = std::atan((1 - kF) * std::tan(a.latitude * kRad));
    const double U2 = std::atan((1 - kF) * std::tan(b.latitude * kRad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    double lambda = L;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    for (int i = 0; i < 200; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt((cosU2 * sinLambda) * (cosU2 * sinLambda) +
                             (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda) * (cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        // Returning here also keeps the division for sinAlpha below from being 0/0.
        if (sinSigma == 0) return 0;  // the same point
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // With cosSqAlpha 0, C and B are 0 as well, so the 0 chosen here drops out of both series.
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0;  // equatorial line
        const double C = kF / 16 * cosSqAlpha * (4 + kF * (4 - 3 * cosSqAlpha));
        const double previous = lambda;
        lambda = L + (1 - C) * kF * sinAlpha *
                         (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        // 1e-12 radians is about 0.006 mm on the ground. For one degree along the equator lambda
        // settles at L / (1 - kF), A is 1 and deltaSigma 0, so the result is kA * L, about
        // 111,319.5 m.
        if (std::fabs(lambda - previous) < 1e-12) {
            const double uSq = cosSqAlpha * (kA * kA - kB * kB) / (kB * kB);
            const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
            const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
            const double deltaSigma =
                B * sinSigma *
                (cos2SigmaM + B / 4 *
                                  (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                   B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                       (-3 + 4 * cos2SigmaM * cos2SigmaM)));
            return kB * A * (sigma - deltaSigma);
        }
    }
    return greatCircle(a, b);
}

}  // namespace qn
