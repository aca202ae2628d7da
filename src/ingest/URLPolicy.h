#pragma once

#include <QString>
#include <QUrl>
#include <variant>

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
        enum class Kind { invalidScheme, missingHost, loopbackHost, privateNetwork, linkLocal };

        static Reason invalidScheme(QString scheme) { return Reason(Kind::invalidScheme, std::move(scheme)); }
        static Reason missingHost() { return Reason(Kind::missingHost); }
        static Reason loopbackHost() { return Reason(Kind::loopbackHost); }
        static Reason privateNetwork() { return Reason(Kind::privateNetwork); }
        static Reason linkLocal() { return Reason(Kind::linkLocal); }

        Kind kind() const noexcept { return kind_; }
        // The scheme of invalidScheme as the URL gave it (empty when it had none).
        const QString& scheme() const noexcept { return scheme_; }
        // "scheme '<s>' not allowed (only http/https)", "URL has no host", "loopback
        // addresses are not allowed", "private network addresses are not allowed",
        // "link-local addresses are not allowed".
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
};

}  // namespace qn
