#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "agent/services/ProviderVerification.h"

namespace qn::ui {

// The rules of the API Keys tab's custom endpoint: base URL normalising and parsing,
// when "Test" is possible, what the status row shows, and which test results still
// count.
struct CustomEndpointRules {
    // Characters of a failure reason the status row shows.
    static constexpr qsizetype kReasonCharacters = 160;

    // `text` without the spaces (Unicode space separators) and tabs at both ends; line
    // breaks stay.
    static QString trimSpacesAndTabs(const QString& text);

    // Base URL as typed -> the address to test: white space and line breaks trimmed; no
    // scheme (letter case ignored) -> "http://" for a host on this machine or the local
    // network (loopback, private and link-local addresses, a single-label name, a
    // ".local" name), else "https://", so a key never goes in clear text to a public
    // host; then one trailing "/" removed. An empty text stays empty.
    static QString normalizedBaseURL(const QString& typed);
    // Whether a host name or address is on this machine or the local network.
    static bool isLocalHost(const QString& host);
    // The normalised text as a URL with a scheme and a host, or none.
    static std::optional<QUrl> parsedBaseURL(const QString& normalized);
    static QString parseFailureMessage();

    // Both the base URL and the model name hold more than spaces and tabs.
    static bool canTest(const QString& baseURL, const QString& modelName);

    // What the status row shows.
    struct StatusRow {
        enum class Kind { testing, connected, failed, savedVerified, idle };
        Kind kind = Kind::idle;
        QString text;
    };
    static StatusRow statusRow(const std::optional<ProviderVerification>& state, bool customVerified, bool canTest,
                               const QString& modelName);

    // The first `count` user-perceived characters of `text`.
    static QString firstCharacters(const QString& text, qsizetype count);
};

// Which endpoint test may still report: each test takes a ticket; editing a custom
// field or starting another test makes every earlier ticket stale, so a late result
// never marks an address that was not tested as verified.
class EndpointTestTickets {
public:
    using Ticket = quint64;
    Ticket start() { return ++current_; }
    void fieldsChanged() { ++current_; }
    bool isCurrent(Ticket ticket) const { return ticket == current_; }

private:
    Ticket current_ = 0;
};

}  // namespace qn::ui
