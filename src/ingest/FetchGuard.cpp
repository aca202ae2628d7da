#include "ingest/FetchGuard.h"

#include <QCoro/QCoroFuture>
#include <QHostInfo>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

#include "agent/turns/Network.h"

namespace qn {

namespace {

using Reason = URLPolicy::Reason;

std::optional<Reason> ipv4Refusal(quint32 a, bool permitLoopback) {
    const quint32 first = a >> 24;
    const quint32 second = (a >> 16) & 0xFF;
    if (first == 127) return permitLoopback ? std::nullopt : std::optional(Reason::loopbackHost());
    if (first == 0) return Reason::loopbackHost();  // "this network": reaches this machine
    if (first == 10) return Reason::privateNetwork();
    if (first == 172 && second >= 16 && second <= 31) return Reason::privateNetwork();
    if (first == 192 && second == 168) return Reason::privateNetwork();
    if (first == 100 && second >= 64 && second <= 127) return Reason::privateNetwork();
    if (first == 169 && second == 254) return Reason::linkLocal();
    return std::nullopt;
}

bool isLocalhostName(const QString& host) {
    QString h = host.toLower();
    if (h.endsWith(u'.')) h.chop(1);
    return h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"));
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<Reason> FetchGuard::addressRefusal(const QHostAddress& address) const {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return ipv4Refusal(address.toIPv4Address(), permitLoopback_);
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return Reason::privateNetwork();
    const Q_IPV6ADDR a = address.toIPv6Address();
    bool zeroPrefix = true;
    for (int i = 0; i < 10; ++i) zeroPrefix = zeroPrefix && a[i] == 0;
    if (zeroPrefix && a[10] == 0xFF && a[11] == 0xFF) {
        // IPv4-mapped: never a public answer of its own.
        const quint32 v4 = (quint32(a[12]) << 24) | (quint32(a[13]) << 16) | (quint32(a[14]) << 8) | a[15];
        return ipv4Refusal(v4, false).value_or(Reason::privateNetwork());
    }
    if (address == QHostAddress(QHostAddress::LocalHostIPv6))
        return permitLoopback_ ? std::nullopt : std::optional(Reason::loopbackHost());
    if (address == QHostAddress(QHostAddress::AnyIPv6)) return Reason::loopbackHost();
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return Reason::linkLocal();       // fe80::/10
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return Reason::privateNetwork();  // fec0::/10
    if ((a[0] & 0xFE) == 0xFC) return Reason::privateNetwork();                  // fc00::/7
    return std::nullopt;
}

QCoro::Task<void> FetchGuard::check(QUrl url) const {
    if (auto reason = URLPolicy::refusal(url)) {
        const bool loopbackLiteral = reason->kind() == Reason::Kind::loopbackHost && url.host() != QLatin1String("localhost");
        if (!(permitLoopback_ && loopbackLiteral)) throw URLRefusedError(*reason);
    }
    const QString host = url.host();
    if (isLocalhostName(host)) throw URLRefusedError(Reason::loopbackHost());
    QHostAddress literal;
    QList<QHostAddress> addresses;
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        const QHostInfo info = co_await QtConcurrent::run([host] { return QHostInfo::fromName(host); });
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            throw TransportError(QStringLiteral("Network error: could not resolve the host %1").arg(host),
                                 QNetworkReply::HostNotFoundError);
        addresses = info.addresses();
    }
    for (const QHostAddress& address : addresses)
        if (auto reason = addressRefusal(address)) throw URLRefusedError(*reason);
}

QCoro::Task<FetchResponse> FetchGuard::get(QUrl url, FetchOptions options, CancelToken cancel) const {
    for (int hop = 0;; ++hop) {
        cancel.throwIfCancelled();
        co_await check(url);
        QNetworkRequest request(url);
        request.setTransferTimeout(options.timeoutMs);
        if (!options.userAgent.isEmpty()) request.setRawHeader("User-Agent", options.userAgent);
        const std::unique_ptr<HttpStream> http = co_await HttpStream::send("GET", request, QByteArray(), cancel);
        const int status = http->statusCode();
        if (http->isHttp() && isRedirect(status)) {
            const QByteArray location = http->header("Location");
            if (!location.isEmpty()) {
                http->abort();
                if (hop >= options.maxRedirects)
                    throw FetchLimitError(QStringLiteral("Network error: more than %1 redirects").arg(options.maxRedirects));
                url = url.resolved(QUrl::fromEncoded(location.trimmed()));
                continue;
            }
        }
        const QByteArray length = http->header("Content-Length");
        bool ok = false;
        if (const qint64 announced = length.toLongLong(&ok); ok && announced > options.maxBytes) {
            http->abort();
            throw FetchLimitError(options.tooLargeText);
        }
        FetchResponse response;
        response.isHttp = http->isHttp();
        response.status = status;
        response.contentType = http->header("Content-Type");
        response.finalURL = url;
        while (true) {
            const QByteArray chunk = co_await http->read();
            if (chunk.isEmpty()) break;
            if (response.body.size() + chunk.size() > options.maxBytes) {
                http->abort();
                throw FetchLimitError(options.tooLargeText);
            }
            response.body += chunk;
        }
        co_return response;
    }
}

}  // namespace qn
