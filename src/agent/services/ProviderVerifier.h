#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

#include "agent/services/ProviderVerification.h"
#include "core/Cancel.h"

namespace qn {

// Proves a provider key (or a custom endpoint) by listing the provider's models with
// it: one GET per check, no retry, nothing stored or remembered. Never throws: every
// outcome is a ProviderVerification, a refusal or failure as a short reason that
// never holds the key.
//
// The object holds only its fixed addresses and timeout and never changes, so checks
// may overlap freely: several requests in flight at once, from any thread that runs an
// event loop (each request goes through that thread's HTTP client). A check reads
// the object only before its request is sent.
//
// A key holding a line break or another control character is never sent (it would
// split the header); its check fails with a reason that says so.
class ProviderVerifier {
public:
    // The providers' own base addresses (scheme and host; the model-list paths are
    // appended per provider).
    struct BaseAddresses {
        QUrl anthropic;
        QUrl openai;
        QUrl xai;
        QUrl googleGemini;
        QUrl openrouter;

        // Each provider's public API host over HTTPS.
        static BaseAddresses defaults();
    };

    static constexpr int kTimeoutMs = 15'000;
    // User-perceived characters of an error body kept in a failure reason.
    static constexpr qsizetype kReasonBodyCharacters = 400;

    // The process-wide instance, made on first use (thread-safe) and never released.
    static ProviderVerifier& shared();

    // `timeoutMs`: idle time after which a request fails (no byte sent or received).
    explicit ProviderVerifier(BaseAddresses bases = BaseAddresses::defaults(), int timeoutMs = kTimeoutMs);

    // Checks `key` for `provider` ("anthropic", "openai", "xai", "google-openai",
    // "openrouter", "custom", "litellm"; compared exactly). `baseURL` is read only for
    // "custom" and "litellm", whose check lists "<baseURL>/models"; an address that is
    // absent or names no http(s) server counts as missing. Any 2xx status verifies;
    // the body of a 2xx reply is not read. Cancelling ends the check at once with a
    // failed result.
    QCoro::Task<ProviderVerification> verify(QString provider, QString key, std::optional<QUrl> baseURL,
                                             CancelToken cancel = CancelToken()) const;

    struct Entry {
        QString provider;
        QString key;
        std::optional<QUrl> baseURL;
    };
    // Runs one check per entry, all at once, and returns when every one has finished.
    // For a provider listed more than once, the check that finished last wins.
    QCoro::Task<QHash<QString, ProviderVerification>> verifyAll(QList<Entry> entries,
                                                                CancelToken cancel = CancelToken()) const;

    // What a check of `provider` sends: the address and the headers in order. Nothing
    // for an unknown provider, or for "custom"/"litellm" without a usable address.
    struct Request {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    std::optional<Request> request(const QString& provider, const QString& key,
                                   const std::optional<QUrl>& baseURL) const;

    // "HTTP <status>", then " — " and up to 400 characters of the trimmed body when it
    // is valid UTF-8 and not blank; `secret` is blanked out of the body first.
    static QString httpFailureReason(int status, const QByteArray& body, const QString& secret);

private:
    BaseAddresses bases_;
    int timeoutMs_;
};

}  // namespace qn
