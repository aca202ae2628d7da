#include "maps/MapHttp.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>
#include <memory>

#include "core/NetworkManager.h"
#include "maps/MapTypes.h"

namespace qn {

namespace {
enum class Stop { none, timeout, tooLarge, cancelled };

constexpr qint64 kReadBufferBytes = 256 * 1024;

// Qt's own error strings may carry the request address; these never do.
QString transportText(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the connection was closed");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("the connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("secure connection failed");
    default:
        return QStringLiteral("the transfer failed");
    }
}
}  // namespace

QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel) {
    cancel.throwIfCancelled();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = networkAccessManager().get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // Qt holds at most one buffer of unread body; the body is taken as it arrives and
    // counted, so an answer over the cap is stopped within a buffer of it.
    reply->setReadBufferSize(kReadBufferBytes);
    auto body = std::make_shared<QByteArray>();

    auto stop = std::make_shared<Stop>(Stop::none);
    QPointer<QNetworkReply> guarded(reply);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, stop] {
        *stop = Stop::timeout;
        reply->abort();
    });
    deadline.start(timeoutMs);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, stop, body, maxBytes] {
        if (*stop != Stop::none) return;
        if (body->size() + reply->bytesAvailable() > maxBytes) {
            *stop = Stop::tooLarge;
            reply->abort();
            return;
        }
        body->append(reply->readAll());
    });
    CancelScope scope(cancel, [guarded, stop] {
        QMetaObject::invokeMethod(
            guarded.data(),
            [guarded, stop] {
                if (!guarded || guarded->isFinished()) return;
                if (*stop == Stop::none) *stop = Stop::cancelled;
                guarded->abort();
            },
            Qt::QueuedConnection);
    });

    if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    deadline.stop();

    switch (*stop) {
    case Stop::cancelled:
        throw CancelledError();
    case Stop::timeout:
        throw MapServiceError(MapServiceError::Kind::timeout,
                              QStringLiteral("The map service did not answer in time."));
    case Stop::tooLarge:
        throw MapServiceError(MapServiceError::Kind::decode, QStringLiteral("The map service's answer is too large."));
    case Stop::none:
        break;
    }
    if (cancel.isCancelled()) throw CancelledError();

    MapHttpReply out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // An HTTP error status is an answer; a transfer that failed (also after the head
    // came, a body cut short) is a network error.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError))
        throw MapServiceError(MapServiceError::Kind::network, QStringLiteral("Network error: ") + transportText(error));
    out.status = status.toInt();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    out.body = std::move(*body);
    out.body.append(reply->readAll());
    if (out.body.size() > maxBytes)
        throw MapServiceError(MapServiceError::Kind::decode, QStringLiteral("The map service's answer is too large."));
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
