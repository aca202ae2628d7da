#include "maps/MapHttp.h"

#include <QNetworkReply>

#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "maps/MapTypes.h"

namespace qn {

namespace {

const QString kTooLarge = QStringLiteral("The map service's answer is too large.");

// Qt's own error strings may carry the request address; these never do.
QString transportText(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return QStringLiteral("the connection was closed");
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("secure connection failed");
    default:
        return QStringLiteral("the transfer failed");
    }
}

}  // namespace

// The map services are reached at the addresses the user configured, so no address is
// refused; everything else is the web fetch's (FetchGuard::get): the bounds on what a
// server sends, the decoding in bounded steps, and every connection of a request closed
// as soon as it fails, times out or is cancelled.
QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel) {
    FetchOptions options;
    options.userAgent = std::move(userAgent);
    options.timeoutMs = timeoutMs;
    options.deadlineMs = timeoutMs;
    options.maxBytes = maxBytes;
    options.tooLargeText = kTooLarge;
    options.followRedirects = false;
    FetchResponse response;
    try {
        auto getting = FetchGuard::anyAddress().get(std::move(url), options, cancel);
        response = co_await std::move(getting);
    } catch (const FetchLimitError& e) {
        throw MapServiceError(MapServiceError::Kind::decode, e.message());
    } catch (const URLRefusedError& e) {
        throw MapServiceError(MapServiceError::Kind::network, QStringLiteral("Network error: ") + e.message());
    } catch (const TransportError& e) {
        if (e.code() == QNetworkReply::TimeoutError || e.code() == QNetworkReply::OperationCanceledError)
            throw MapServiceError(MapServiceError::Kind::timeout,
                                  QStringLiteral("The map service did not answer in time."));
        throw MapServiceError(MapServiceError::Kind::network, QStringLiteral("Network error: ") + transportText(e.code()));
    }
    if (!response.isHttp)
        throw MapServiceError(MapServiceError::Kind::network, QStringLiteral("Network error: the transfer failed"));
    MapHttpReply out;
    out.status = response.status;
    out.contentType = std::move(response.contentType);
    out.body = std::move(response.body);
    co_return out;
}

QString tileUrl(const QString& tileTemplate, int z, long long x, long long y) {
    QString u = tileTemplate;
    u.replace(QLatin1String("{z}"), QString::number(z));
    u.replace(QLatin1String("{x}"), QString::number(x));
    u.replace(QLatin1String("{y}"), QString::number(y));
    return u;
}

}  // namespace qn
