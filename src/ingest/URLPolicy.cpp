#include "ingest/URLPolicy.h"

#include <QStringList>
#include <array>
#include <limits>
#include <optional>

namespace qn {

namespace {

// A standard decimal integer: optional sign, one or more ASCII digits, nothing else.
std::optional<qint64> decimal(const QString& piece) {
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) {
        negative = piece[i] == u'-';
        ++i;
    }
    if (i == piece.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10) return std::nullopt;  // would overflow
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

// The four octets of a dotted quad (empty pieces dropped; leading zeros decimal).
std::optional<std::array<int, 4>> parseIPv4(const QString& host) {
    const QStringList pieces = host.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 4) return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        const auto v = decimal(pieces[i]);
        if (!v || *v < 0 || *v > 255) return std::nullopt;
        octets[static_cast<size_t>(i)] = static_cast<int>(*v);
    }
    return octets;
}

std::optional<URLPolicy::Reason> ipv4Reason(const std::array<int, 4>& o) {
    if (o[0] == 127) return URLPolicy::Reason::loopbackHost();
    if (o[0] == 10) return URLPolicy::Reason::privateNetwork();
    if (o[0] == 172 && o[1] >= 16 && o[1] <= 31) return URLPolicy::Reason::privateNetwork();
    if (o[0] == 192 && o[1] == 168) return URLPolicy::Reason::privateNetwork();
    if (o[0] == 169 && o[1] == 254) return URLPolicy::Reason::linkLocal();
    return std::nullopt;
}

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::optional<URLPolicy::Reason> ipv6Reason(const QString& host) {
    if (host.startsWith(QLatin1String("fe80:")) || host.startsWith(QLatin1String("fec0:")))
        return URLPolicy::Reason::linkLocal();
    if (host.size() >= 3 && host[0] == u'f' && (host[1] == u'c' || host[1] == u'd') && isHexDigit(host[2]))
        return URLPolicy::Reason::privateNetwork();
    return std::nullopt;
}

}  // namespace

QString URLPolicy::Reason::description() const {
    switch (kind_) {
        case Kind::invalidScheme:
            return QStringLiteral("scheme '%1' not allowed (only http/https)").arg(scheme_);
        case Kind::missingHost:
            return QStringLiteral("URL has no host");
        case Kind::loopbackHost:
            return QStringLiteral("loopback addresses are not allowed");
        case Kind::privateNetwork:
            return QStringLiteral("private network addresses are not allowed");
        case Kind::linkLocal:
            return QStringLiteral("link-local addresses are not allowed");
    }
    return QString();
}

std::optional<URLPolicy::Reason> URLPolicy::refusal(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme.isEmpty()) return Reason::invalidScheme(QString());
    const QString lowered = scheme.toLower();
    if (lowered != QLatin1String("http") && lowered != QLatin1String("https")) return Reason::invalidScheme(scheme);

    const QString host = url.host().toLower();
    if (host.isEmpty()) return Reason::missingHost();
    if (host == QLatin1String("localhost") || host == QLatin1String("::1")) return Reason::loopbackHost();
    if (const auto octets = parseIPv4(host)) return ipv4Reason(*octets);
    if (host.contains(u':')) return ipv6Reason(host);
    return std::nullopt;
}

std::variant<QUrl, URLPolicy::Reason> URLPolicy::allow(const QUrl& url) {
    if (auto reason = refusal(url)) return *reason;
    return url;
}

}  // namespace qn
