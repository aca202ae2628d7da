#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

#include "net/LocalAddresses.h"

namespace qn {

// Decides, before any request, whether a web address may be fetched at all: http or
// https, with a host that is not written as a loopback, private-network or link-local
// address. Looks only at the parsed URL (names are not resolved: FetchGuard does that).
class URLPolicy {
public:
    URLPolicy() = delete;

    // Why a URL is refused.
    class Reason {
    public:
        enum class Kind {
            invalidScheme,
            missingHost,
            loopbackHost,
            privateNetwork,
            linkLocal,
            multicast,
            broadcast,
            thisMachine
        };

        static Reason invalidScheme(QString scheme) { return Reason(Kind::invalidScheme, std::move(scheme)); }
        static Reason missingHost() { return Reason(Kind::missingHost); }
        static Reason loopbackHost() { return Reason(Kind::loopbackHost); }
        static Reason privateNetwork() { return Reason(Kind::privateNetwork); }
        static Reason linkLocal() { return Reason(Kind::linkLocal); }
        static Reason multicast() { return Reason(Kind::multicast); }
        static Reason broadcast() { return Reason(Kind::broadcast); }
        static Reason thisMachine() { return Reason(Kind::thisMachine); }

        Kind kind() const noexcept { return kind_; }
        // The scheme of invalidScheme as the URL gave it (empty when it had none).
        const QString& scheme() const noexcept { return scheme_; }
        // "scheme '<s>' not allowed (only http/https)", "URL has no host", "loopback
        // addresses are not allowed", "private network addresses are not allowed",
        // "link-local addresses are not allowed", "multicast addresses are not allowed",
        // "broadcast addresses are not allowed", "addresses of this machine are not allowed".
        QString description() const;

        bool operator==(const Reason&) const = default;

    private:
        explicit Reason(Kind kind, QString scheme = QString()) : kind_(kind), scheme_(std::move(scheme)) {}
        Kind kind_;
        QString scheme_;
    };

    // The URL unchanged when it may be fetched, else the first reason found. Pure.
    static std::variant<QUrl, Reason> allow(const QUrl& url);
    // The same, as the reason alone: nothing when allowed.
    static std::optional<Reason> refusal(const QUrl& url);

    // The reason to refuse a connection to `address` (what a name resolved to, or an
    // address written in a URL), or nothing. Refused: loopback (127/8, ::1; passed when
    // `permitLoopback`), unspecified and "this network" (0/8, ::), private (10/8,
    // 172.16/12, 192.168/16, 100.64/10, fc00::/7, fec0::/10), link-local (169.254/16,
    // fe80::/10), multicast (224/4, ff00::/8), broadcast (255.255.255.255 and those of
    // `local`), this machine's own addresses (`local`), and every IPv4-mapped address
    // (::ffff:0:0/96: never a public answer of its own). An IPv6 address that carries an
    // IPv4 address is judged as that IPv4 address too: IPv4-compatible (::/96),
    // IPv4-translated (::ffff:0:0:0/96), NAT64 (64:ff9b::/96, and 64:ff9b:1::/48 with the
    // address at each place its prefix lengths put it), 6to4 (2002::/16) and Teredo
    // (2001::/32: its server and its client). Pure.
    static std::optional<Reason> addressRefusal(const QHostAddress& address, const LocalAddresses& local,
                                                bool permitLoopback = false);
};

}  // namespace qn
