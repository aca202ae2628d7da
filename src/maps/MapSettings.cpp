/*
 * Builds a settings snapshot by looking up each address in turn in the environment, the stored
 * settings and a built-in default. Nothing is cached, so a changed setting shows in the next call
 * to current() but not in copies already handed out.
 */
#include "maps/MapSettings.h"

#include <QCoreApplication>
#include <QSettings>

#include "core/NumberText.h"
#include "core/SettingsKeys.h"
#include "core/TestSeams.h"

namespace qn {

namespace {
// An empty value counts as unset at both levels, so clearing a stored address brings the default
// back. QSettings() uses the application's organisation and name, which must be set before this
// runs.
QString setting(QLatin1String key, const char* env, const QString& fallback) {
    const QString fromEnv = qEnvironmentVariable(env);
    if (!fromEnv.isEmpty()) return fromEnv;
    const QString stored = QSettings().value(key).toString();
    return stored.isEmpty() ? fallback : stored;
}
}  // namespace

MapSettings MapSettings::current() {
    MapSettings s;
    s.geocoderBase = QUrl(setting(settingskeys::geocoderURL, "QN_GEOCODER_URL",
                                  QStringLiteral("https://nominatim.openstreetmap.org")));
    s.routerBase = QUrl(setting(settingskeys::routerURL, "QN_ROUTER_URL", QStringLiteral("https://router.project-osrm.org")));
    s.tileTemplate =
        setting(settingskeys::tileURL, "QN_TILE_URL", QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
    s.radarBase = QUrl(setting(settingskeys::radarURL, "QN_RADAR_URL", QStringLiteral("https://mapservices.weather.noaa.gov")));
    s.userAgent = QByteArrayLiteral("orvex-note/") + QCoreApplication::applicationVersion().toUtf8() +
                  QByteArrayLiteral(" (desktop notebook; map blocks)");
    // Without a version the text above would hold a slash with nothing after it.
    if (QCoreApplication::applicationVersion().isEmpty())
        s.userAgent = QByteArrayLiteral("orvex-note (desktop notebook; map blocks)");
#ifdef QN_TEST_SEAMS
    // Tests against their own geocoder need not keep the public service's pace.
    if (const auto interval = readInteger(qEnvironmentVariable("QN_GEOCODER_INTERVAL_MS")); interval && *interval >= 0)
        s.geocoderIntervalMs = static_cast<int>(std::min<qint64>(*interval, 60000));
#endif
    return s;
}

}  // namespace qn
