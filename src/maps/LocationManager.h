#pragma once

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "core/Cancel.h"
#include "core/Error.h"
#include "maps/MapTypes.h"

class QTimer;

namespace qn {

// A failed location request. `denied`: the position source refused access;
// `unknown`: no fix within the retries; `unavailable`: there is no position source;
// `deadline`: the request's overall time ran out; `failed`: any other source error.
class LocationError : public Error {
public:
    enum class Code { denied, unknown, unavailable, deadline, failed };
    LocationError(Code code, const QString& message) : Error(message), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// Answers one question once: where is this computer now. Wraps a Qt Positioning
// source (geoclue2 with the application's desktop id on desktops; tests use the NMEA
// plugin) into one awaited request, currentLocation(), that yields the first fix.
//
// Each timed-out update request counts as one "location unknown" failure: the first
// ten are absorbed and the request asked again, the eleventh fails it. An access error
// fails it as denied; no source gives "Location services are not available". A request
// also ends at an overall deadline and at once when its token is cancelled, and
// updates stop as soon as it is answered. Qt 6.4 has no permission API: a created
// source counts as authorised.
//
// Lives on the thread that made it, which must run an event loop; one request per
// instance (a second request while one is pending fails at once).
class LocationManager : public QObject {
    Q_OBJECT
public:
    using SourceFactory = std::function<QGeoPositionInfoSource*(QObject* parent)>;

    struct Options {
        // Makes the position source; default: defaultSource().
        SourceFactory source;
        int updateTimeoutMs = 15000;  // one update request
        int deadlineMs = 60000;       // the whole request, retries included
        int maxUnknownRetries = 10;
    };

    explicit LocationManager(QObject* parent = nullptr);
    explicit LocationManager(Options options, QObject* parent = nullptr);
    ~LocationManager() override;

    // The first position fix. Throws LocationError or CancelledError.
    QCoro::Task<GeoCoordinate> currentLocation(CancelToken cancel = {});

    // Location-unknown failures the pending (or last) request absorbed.
    int unknownRetries() const { return unknownRetries_; }

    // The source the program uses: with QN_NMEA_SOURCE set (as "socket://host:port"),
    // the NMEA plugin reading that feed; otherwise the platform's default source
    // (geoclue2 gets the desktop id "orvex-note"). Null when there is none.
    static QGeoPositionInfoSource* defaultSource(QObject* parent);

Q_SIGNALS:
    // A location-unknown failure was absorbed (for tests and diagnostics).
    void retried(int count);
    // The pending request ended (internal: currentLocation() waits for it).
    void settled();

private:
    void finish(std::optional<GeoCoordinate> fix, std::optional<LocationError> error);
    void onPosition(const QGeoPositionInfo& info);
    void onError(QGeoPositionInfoSource::Error error);

    Options options_;
    QGeoPositionInfoSource* source_ = nullptr;
    QTimer* deadline_ = nullptr;
    int unknownRetries_ = 0;
    bool pending_ = false;
    std::optional<GeoCoordinate> fix_;
    std::optional<LocationError> error_;
    bool cancelled_ = false;
};

}  // namespace qn
