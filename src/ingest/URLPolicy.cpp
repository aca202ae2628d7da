/*
 * Decides whether an address may be fetched, at two levels. refusal judges the text of a URL: its
 * scheme, its host, and a host written as an IP literal; a name other than localhost passes, since
 * its addresses are not known there. addressRefusal judges a concrete QHostAddress against wider
 * ranges and the entries of LocalAddresses, and runs IPv4 addresses embedded in IPv6 through the
 * IPv4 rules as well. In both, an empty optional means allowed, and the first rule that matches
 * gives the reason.
 */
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

// Expects a lower-case host without brackets, as refusal passes it. The hex digit test keeps out
// "fd::1", whose first group is 00fd, while "fd12::1" matches.
std::optional<URLPolicy::Reason> ipv6Reason(const QString& host) {
    if (host.startsWith(QLatin1String("fe80:")) || host.startsWith(QLatin1String("fec0:")))
        return URLPolicy::Reason::linkLocal();
    if (host.size() >= 3 && host[0] == u'f' && (host[1] == u'c' || host[1] == u'd') && isHexDigit(host[2]))
        return URLPolicy::Reason::privateNetwork();
    return std::nullopt;
}

// ---- Connection addresses ----

using Reason = URLPolicy::Reason;

// The bytes are in network order: 10, 0, 0, 1 gives 0x0A000001, the form toIPv4Address uses. Four
// bytes are read, so at may be 12 at most.
quint32 ipv4At(const Q_IPV6ADDR& a, int at) {
    return (quint32(a[at]) << 24) | (quint32(a[at + 1]) << 16) | (quint32(a[at + 2]) << 8) | quint32(a[at + 3]);
}

bool zeroBytes(const Q_IPV6ADDR& a, int from, int to) {
    for (int i = from; i < to; ++i)
        if (a[i] != 0) return false;
    return true;
}

bool startsWith(const Q_IPV6ADDR& a, std::initializer_list<quint8> prefix) {
    int i = 0;
    for (const quint8 b : prefix)
        if (a[i++] != b) return false;
    return true;
}

// The IPv4 address after an IPv4-embedding prefix of `prefixBits` (32 to 96), which skips
// bits 64 to 71.
quint32 embeddedAfter(const Q_IPV6ADDR& a, int prefixBits) {
    quint32 v4 = 0;
    int at = prefixBits / 8;
    for (int k = 0; k < 4; ++k) {
        // With 48 bits the octets are bytes 6, 7, 9 and 10, so 64:ff9b:1:a00:0:100:: carries
        // 10.0.0.1. With 64 bits they are bytes 9 to 12.
        if (at == 8) ++at;
        v4 = (v4 << 8) | a[at++];
    }
    return v4;
}

bool sameIPv6(const Q_IPV6ADDR& a, const Q_IPV6ADDR& b) {
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The local lists come last, so an own address in a private range is reported as private, not as
// thisMachine. permitLoopback applies to first octet 127 only; first octet 0 is refused
// regardless.
std::optional<Reason> ipv4AddressReason(quint32 a, const LocalAddresses& local, bool permitLoopback) {
    const quint32 first = a >> 24;
    const quint32 second = (a >> 16) & 0xFF;
    if (first == 127) return permitLoopback ? std::nullopt : std::optional(Reason::loopbackHost());
    if (first == 0) return Reason::loopbackHost();  // "this network": reaches this machine
    if (first == 10) return Reason::privateNetwork();
    if (first == 172 && second >= 16 && second <= 31) return Reason::privateNetwork();
    if (first == 192 && second == 168) return Reason::privateNetwork();
    if (first == 100 && second >= 64 && second <= 127) return Reason::privateNetwork();
    if (first == 169 && second == 254) return Reason::linkLocal();
    if ((first & 0xF0) == 0xE0) return Reason::multicast();
    if (a == 0xFFFFFFFFu) return Reason::broadcast();
    // A subnet's broadcast address depends on its mask and cannot be told from the number alone,
    // hence the list.
    for (const QHostAddress& b : local.broadcasts)
        if (b.protocol() == QAbstractSocket::IPv4Protocol && b.toIPv4Address() == a) return Reason::broadcast();
    for (const QHostAddress& own : local.own)
        if (own.protocol() == QAbstractSocket::IPv4Protocol && own.toIPv4Address() == a) return Reason::thisMachine();
    return std::nullopt;
}

// The IPv4 addresses an IPv6 address carries, by the forms that reach them.
QList<quint32> carriedIPv4(const Q_IPV6ADDR& a) {
    // This also holds for :: and ::1, which is why ipv6AddressReason settles those two before it
    // calls this function.
    if (zeroBytes(a, 0, 12)) return {ipv4At(a, 12)};  // IPv4-compatible
    if (zeroBytes(a, 0, 8) && a[8] == 0xFF && a[9] == 0xFF && a[10] == 0 && a[11] == 0)
        return {ipv4At(a, 12)};  // IPv4-translated
    if (startsWith(a, {0x00, 0x64, 0xFF, 0x9B}) && zeroBytes(a, 4, 12)) return {ipv4At(a, 12)};  // NAT64
    if (startsWith(a, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01})) {
        // NAT64 for local use, with a prefix of 48 to 96 bits inside it: every place that
        // fits (bits 64 to 71 and the suffix zero; an all-zero reading is no target) counts.
        QList<quint32> out;
        // One address can fit several prefix lengths. Each nonzero reading is returned, and one
        // refused reading is enough to refuse the address. The suffix starts at byte 11, 12 or 13,
        // after the four octets and the skipped byte 8.
        for (const int bits : {48, 56, 64})
            if (a[8] == 0 && zeroBytes(a, bits / 8 + 5, 16))
                if (const quint32 v4 = embeddedAfter(a, bits)) out << v4;
        if (const quint32 v4 = ipv4At(a, 12)) out << v4;
        // An empty list would mean that nothing is embedded and let the address pass this check; 0
        // is refused as 0.0.0.0.
        if (out.isEmpty()) out << 0;
        return out;
    }
    if (startsWith(a, {0x20, 0x02})) return {ipv4At(a, 2)};  // 6to4
    // The client's address is stored with its bits inverted, so f5ff:fffe at the end means
    // 10.0.0.1.
    if (startsWith(a, {0x20, 0x01, 0x00, 0x00})) return {ipv4At(a, 4), ~ipv4At(a, 12)};  // Teredo: server, client
    return {};
}

std::optional<Reason> ipv6AddressReason(const Q_IPV6ADDR& a, const LocalAddresses& local, bool permitLoopback) {
    if (zeroBytes(a, 0, 15) && a[15] == 1)
        return permitLoopback ? std::nullopt : std::optional(Reason::loopbackHost());  // ::1
    if (zeroBytes(a, 0, 16)) return Reason::loopbackHost();                          // ::
    if (zeroBytes(a, 0, 10) && a[10] == 0xFF && a[11] == 0xFF) {
        // IPv4-mapped: never a public answer of its own.
        return ipv4AddressReason(ipv4At(a, 12), local, false).value_or(Reason::privateNetwork());
    }
    if (a[0] == 0xFF) return Reason::multicast();                                 // ff00::/8
    // The mask keeps the top two bits of the second byte: fe80 to febf match here, fec0 to feff on
    // the next line.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return Reason::linkLocal();       // fe80::/10
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return Reason::privateNetwork();  // fec0::/10
    if ((a[0] & 0xFE) == 0xFC) return Reason::privateNetwork();                  // fc00::/7
    for (const quint32 v4 : carriedIPv4(a))
        if (auto reason = ipv4AddressReason(v4, local, false)) return reason;
    for (const QHostAddress& own : local.own)
        if (own.protocol() == QAbstractSocket::IPv6Protocol && sameIPv6(own.toIPv6Address(), a))
            return Reason::thisMachine();
    return std::nullopt;
}

}  // namespace

std::optional<URLPolicy::Reason> URLPolicy::addressRefusal(const QHostAddress& address, const LocalAddresses& local,
                                                           bool permitLoopback) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return ipv4AddressReason(address.toIPv4Address(), local, permitLoopback);
    // An address of neither family, such as a null QHostAddress, is refused and not let through.
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return Reason::privateNetwork();
    return ipv6AddressReason(address.toIPv6Address(), local, permitLoopback);
}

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
        case Kind::multicast:
            return QStringLiteral("multicast addresses are not allowed");
        case Kind::broadcast:
            return QStringLiteral("broadcast addresses are not allowed");
        case Kind::thisMachine:
            return QStringLiteral("addresses of this machine are not allowed");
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
    // QUrl gives an IPv6 host without its brackets, so a colon is enough to recognise one.
    if (host.contains(u':')) return ipv6Reason(host);
    return std::nullopt;
}

// Applies refusal for callers that want the URL itself back, unchanged, when it passes.
std::variant<QUrl, URLPolicy::Reason> URLPolicy::allow(const QUrl& url) {
    if (auto reason = refusal(url)) return *reason;
    return url;
}

}  // namespace qn
