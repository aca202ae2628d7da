/*
 * Builds the export request for a radar picture of a latitude/longitude box and sends it through
 * mapHttpGet, which gets the user agent, time-out and size limit with it.
 */
#include "maps/WeatherRadar.h"

#include <QStringList>
#include <QUrlQuery>

#include "core/NumberText.h"

namespace qn {

QUrl WeatherRadar::imageURL(const QUrl& base, GeoCoordinate centre, double r) {
    QUrl url = base;
    // Slashes at the end of the base path are dropped first, since the fixed path brings its own:
    // a base ending in "/" would otherwise give "//eventdriven".
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QStringLiteral("/eventdriven/rest/services/radar/radar_base_reflectivity_time/ImageServer/exportImage"));
    QUrlQuery q;
    // The box reaches r degrees to each side, so it is 2r wide and high: centre longitude -97,
    // latitude 35 and r 2 span -99 to -95 and 33 to 37.
    q.addQueryItem(QStringLiteral("bbox"), QStringList{numberText(centre.longitude - r), numberText(centre.latitude - r),
                                                       numberText(centre.longitude + r), numberText(centre.latitude + r)}
                                               .join(QLatin1Char(',')));
    q.addQueryItem(QStringLiteral("bboxSR"), QStringLiteral("4326"));
    q.addQueryItem(QStringLiteral("imageSR"), QStringLiteral("4326"));
    q.addQueryItem(QStringLiteral("size"), QStringLiteral("800,600"));
    q.addQueryItem(QStringLiteral("format"), QStringLiteral("png32"));
    q.addQueryItem(QStringLiteral("f"), QStringLiteral("image"));
    url.setQuery(q);
    return url;
}

QCoro::Task<MapHttpReply> WeatherRadar::fetch(MapSettings settings, GeoCoordinate centre, double radiusDeg,
                                              CancelToken cancel) {
    co_return co_await mapHttpGet(imageURL(settings.radarBase, centre, radiusDeg), settings.userAgent,
                                  settings.requestTimeoutMs, kMaxImageBytes, cancel);
}

}  // namespace qn
