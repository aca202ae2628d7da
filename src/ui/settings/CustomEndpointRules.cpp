/*
 * Turns the text typed for a custom endpoint into an address to test, and words the state of that
 * test. The scheme is the main decision: normalizedBaseURL() takes the host out of the text and
 * asks isLocalHost() whether plain HTTP will do. parsedBaseURL() then checks the normalised
 * result. The functions keep no state, so they can be called in any order.
 */
#include "ui/settings/CustomEndpointRules.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include "core/TextTrim.h"

namespace qn::ui {

namespace {

// The host part of an address typed without a scheme: up to the first "/", "?" or "#",
// without user info and port.
QString hostOf(const QString& withoutScheme) {
    // With a scheme in front, "localhost:11434/v1" gives the host "localhost"; alone, QUrl would
    // take "localhost" for the scheme.
    const QUrl url(QStringLiteral("http://") + withoutScheme);
    if (url.isValid() && !url.host().isEmpty()) return url.host();
    // Reached for text QUrl rejects, such as a port out of range: "me@box:99999/v1" becomes
    // "me@box:99999", then "box:99999", then "box".
    QString authority = withoutScheme.section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
    authority = authority.section(QLatin1Char('@'), -1);
    if (authority.startsWith(QLatin1Char('['))) return authority.mid(1, authority.indexOf(QLatin1Char(']')) - 1);
    return authority.section(QLatin1Char(':'), 0, 0);
}

}  // namespace

QString CustomEndpointRules::trimSpacesAndTabs(const QString& text) { return text::trimBlanks(text); }

bool CustomEndpointRules::isLocalHost(const QString& rawHost) {
    QString host = rawHost.toLower();
    // A fully qualified name may end in a dot; left there, "box." would fail the single-label test
    // below.
    if (host.endsWith(QLatin1Char('.'))) host.chop(1);
    if (host.isEmpty()) return false;
    QHostAddress address;
    if (address.setAddress(host)) {
        if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast()) return true;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            for (const char* net : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "127.0.0.0/8"}) {
                if (address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(net)))) return true;
            }
        }
        // An address must not reach the name rules: a public IPv6 address has no dot and would
        // pass as a single-label name.
        return false;
    }
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
    if (host.endsWith(QLatin1String(".local"))) return true;
    return !host.contains(QLatin1Char('.'));  // a single-label name is a machine on the local network
}

QString CustomEndpointRules::normalizedBaseURL(const QString& typed) {
    QString s = typed.trimmed();
    const QString lower = s.toLower();
    if (!s.isEmpty() && !lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://"))) {
        s.prepend(isLocalHost(hostOf(s)) ? QStringLiteral("http://") : QStringLiteral("https://"));
    }
    if (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

std::optional<QUrl> CustomEndpointRules::parsedBaseURL(const QString& normalized) {
    const QUrl url(normalized, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QString CustomEndpointRules::parseFailureMessage() {
    return QStringLiteral("That base URL didn't parse. Try: http://192.168.1.50:11434/v1 \u2014 must include scheme + "
                          "host:port.");
}

bool CustomEndpointRules::canTest(const QString& baseURL, const QString& modelName) {
    return !trimSpacesAndTabs(baseURL).isEmpty() && !trimSpacesAndTabs(modelName).isEmpty();
}

CustomEndpointRules::StatusRow CustomEndpointRules::statusRow(const std::optional<ProviderVerification>& state,
                                                              bool customVerified, bool canTestNow,
                                                              const QString& modelName) {
    using Kind = StatusRow::Kind;
    // A test state from this session takes precedence over the saved verification.
    if (state) {
        switch (state->kind()) {
        case ProviderVerification::Kind::verifying: return {Kind::testing, QStringLiteral("Testing\u2026")};
        case ProviderVerification::Kind::verified:
            return {Kind::connected, QStringLiteral("Connected to ") + modelName + QLatin1Char('.')};
        case ProviderVerification::Kind::failed:
            return {Kind::failed, firstCharacters(state->reason(), kReasonCharacters)};
        }
    }
    if (customVerified) return {Kind::savedVerified, QStringLiteral("Saved \u00b7 verified")};
    return {Kind::idle, canTestNow ? QStringLiteral("Not tested yet \u2014 click Test to verify.")
                                   : QStringLiteral("Fill in Base URL + Model name to enable Test.")};
}

// Counts grapheme clusters, so a letter with its combining accent is not split. For "abc", a count
// of 2 gives "ab"; a count of 5 runs out of boundaries and returns the whole text.
QString CustomEndpointRules::firstCharacters(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0) return text;
        ++seen;
    }
    return text.left(finder.position());
}

}  // namespace qn::ui
