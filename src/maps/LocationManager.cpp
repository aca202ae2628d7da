/*
 * Turns the signals of a position source into one awaited answer. currentLocation() clears the
 * last outcome, makes the source on first use, starts the deadline and asks for an update. A fix,
 * a source error, the deadline and a cancel all end in finish(), which stores the outcome and
 * emits settled() to wake the waiting coroutine. pending_ is true only between those two points,
 * so the first ending wins and later signals change nothing in the outcome.
 */
#include "maps/LocationManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include "core/SignalWait.h"

namespace qn {

namespace {
LocationError unavailable() {
    return LocationError(LocationError::Code::unavailable, QStringLiteral("Location services are not available"));
}
}  // namespace

LocationManager::LocationManager(QObject* parent) : LocationManager(Options{}, parent) {}

LocationManager::LocationManager(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // Calling an empty std::function would throw, so currentLocation() can rely on a factory being
    // set.
    if (!options_.source) options_.source = &LocationManager::defaultSource;
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        finish(std::nullopt, LocationError(LocationError::Code::deadline,
                                           QStringLiteral("The current location could not be found in time.")));
    });
}

LocationManager::~LocationManager() {
    // Runs before QObject deletes its children, so a source parented to this manager, as
    // defaultSource() makes it, still exists here and needs no delete.
    if (source_) source_->stopUpdates();
}

QGeoPositionInfoSource* LocationManager::defaultSource(QObject* parent) {
    const QString nmea = qEnvironmentVariable("QN_NMEA_SOURCE");
    // A variable that is set but empty counts as unset.
    if (!nmea.isEmpty()) {
        QVariantMap params;
        params.insert(QStringLiteral("nmea.source"), nmea);
        return QGeoPositionInfoSource::createSource(QStringLiteral("nmea"), params, parent);
    }
    QVariantMap params;
    params.insert(QStringLiteral("desktopId"), QStringLiteral("orvex-note"));
    return QGeoPositionInfoSource::createDefaultSource(params, parent);
}

QCoro::Task<GeoCoordinate> LocationManager::currentLocation(CancelToken cancel) {
    cancel.throwIfCancelled();
    // Checked before any field is reset, so a refused second call leaves the running request's
    // state untouched.
    if (pending_) throw LocationError(LocationError::Code::failed, QStringLiteral("A location request is already running."));
    pending_ = true;
    unknownRetries_ = 0;
    fix_.reset();
    error_.reset();
    cancelled_ = false;

    if (!source_) {
        source_ = options_.source(this);
        if (source_) {
            source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
            // Connected once, when the source is made; connecting on each request would run the
            // handlers several times per signal.
            connect(source_, &QGeoPositionInfoSource::positionUpdated, this, &LocationManager::onPosition);
            connect(source_, &QGeoPositionInfoSource::errorOccurred, this, &LocationManager::onError);
        }
    }
    if (!source_) {
        // Without this the manager would refuse later requests as already running; now the next
        // one calls the factory again.
        pending_ = false;
        throw unavailable();
    }

    QPointer<LocationManager> self(this);
    CancelScope scope(cancel, [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self || !self->pending_) return;
                // Set before finish(), which wakes the waiter that reads it.
                self->cancelled_ = true;
                self->finish(std::nullopt, std::nullopt);
            },
            Qt::QueuedConnection);
    });
    // Retries do not restart this timer. With the defaults, eleven full update timeouts would take
    // 165 s, so the 60 s deadline comes first unless the source reports its timeouts sooner.
    deadline_->start(options_.deadlineMs);
    source_->requestUpdate(options_.updateTimeoutMs);
    // An error the source reports at once (no access, no backend) arrives as a signal
    // during requestUpdate.
    if (pending_) {
        SignalWait answered(this, &LocationManager::settled);
        // A manager destroyed while it waits answers nothing: nothing of it is touched.
        if (co_await answered == SignalWait::End::senderGone) throw CancelledError();
    }

    // A cancel leaves neither a fix nor an error, so it must be tested first or it would be
    // reported as unavailable.
    if (cancelled_) throw CancelledError();
    if (error_) throw *error_;
    if (!fix_) throw unavailable();
    co_return *fix_;
}

// Stores the outcome before emitting settled(), since the waiter reads these fields when it
// resumes. Clearing pending_ first makes a nested or later call return at once.
void LocationManager::finish(std::optional<GeoCoordinate> fix, std::optional<LocationError> error) {
    if (!pending_) return;
    pending_ = false;
    deadline_->stop();
    if (source_) source_->stopUpdates();
    fix_ = fix;
    error_ = std::move(error);
    Q_EMIT settled();
}

void LocationManager::onPosition(const QGeoPositionInfo& info) {
    // An update that arrives between requests is dropped, and the source is told again to stop.
    if (!pending_) {
        if (source_) source_->stopUpdates();
        return;
    }
    const QGeoCoordinate c = info.coordinate();
    if (!info.isValid() || !c.isValid()) return;  // not a fix: keep waiting
    finish(GeoCoordinate{c.latitude(), c.longitude()}, std::nullopt);
}

void LocationManager::onError(QGeoPositionInfoSource::Error error) {
    if (!pending_) return;
    switch (error) {
    case QGeoPositionInfoSource::UpdateTimeoutError:
        // No fix yet: the platform keeps trying.
        if (unknownRetries_ < options_.maxUnknownRetries) {
            // Counted before the new request, because requestUpdate() can report an error at once
            // and re-enter this handler, which must see the raised count.
            ++unknownRetries_;
            Q_EMIT retried(unknownRetries_);
            source_->requestUpdate(options_.updateTimeoutMs);
            return;
        }
        finish(std::nullopt, LocationError(LocationError::Code::unknown,
                                           QStringLiteral("The current location is unknown: no position fix arrived.")));
        return;
    case QGeoPositionInfoSource::AccessError:
        finish(std::nullopt,
               LocationError(LocationError::Code::denied, QStringLiteral("Access to the location was denied.")));
        return;
    case QGeoPositionInfoSource::ClosedError:
        finish(std::nullopt, LocationError(LocationError::Code::failed,
                                           QStringLiteral("The position source closed the connection.")));
        return;
    case QGeoPositionInfoSource::UnknownSourceError:
    // Ends the request too, rather than leaving the caller to wait for the deadline.
    case QGeoPositionInfoSource::NoError:
        finish(std::nullopt, LocationError(LocationError::Code::failed,
                                           QStringLiteral("The position source failed.")));
        return;
    }
}

}  // namespace qn
