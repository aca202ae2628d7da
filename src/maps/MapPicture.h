#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QCoro/QCoroTask>
#include <optional>

#include "core/Cancel.h"
#include "maps/MapSettings.h"
#include "maps/MapTypes.h"

namespace qn {

// A static map picture drawn headless on a QImage from XYZ tiles (Web Mercator,
// 256-pixel tiles, the settings' tile template): the box of `spanDegrees` of latitude
// and of longitude around `centre`, spread evenly over `size` (plate carrée, so that
// pictures made for the same longitude-latitude box line up pixel for pixel).
class MapPicture {
public:
    MapPicture() = delete;

    // The zoom level whose tile pixels come closest to the picture's, lowered until at
    // most `maxTiles` tiles cover the box.
    static int zoomFor(double spanDegrees, int widthPx, int maxTiles = 64);

    // The picture, or nothing when the span is not positive and finite or any tile
    // cannot be fetched or decoded. Throws only CancelledError.
    static QCoro::Task<std::optional<QImage>> render(GeoCoordinate centre, double spanDegrees, QSize size,
                                                     MapSettings settings, CancelToken cancel = {});

    // `radar` drawn stretched over the whole of `map` with the screen blend; PNG bytes,
    // or nothing when the radar bytes are no image or encoding fails.
    static std::optional<QByteArray> compositeScreen(const QImage& map, const QByteArray& radar);
};

}  // namespace qn
