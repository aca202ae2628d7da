#pragma once

#include <QUrl>
#include <QCoro/QCoroTask>

#include "core/Cancel.h"
#include "maps/MapHttp.h"
#include "maps/MapSettings.h"
#include "maps/MapTypes.h"

namespace qn {

// The base-reflectivity radar picture of the public radar image service.
class WeatherRadar {
public:
    WeatherRadar() = delete;

    static constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;

    // The export request for the box of `radiusDeg` degrees around `centre` on the
    // service at `base` (scheme and host): the fixed path and the query items "bbox"
    // (west,south,east,north), "bboxSR" and "imageSR" 4326, "size" 800,600, "format"
    // png32, "f" image, in that order.
    static QUrl imageURL(const QUrl& base, GeoCoordinate centre, double radiusDeg);

    // GET of that request, bounded by the settings' time-out and kMaxImageBytes
    // (MapServiceError) and cancellable.
    static QCoro::Task<MapHttpReply> fetch(MapSettings settings, GeoCoordinate centre, double radiusDeg,
                                           CancelToken cancel = {});
};

}  // namespace qn
