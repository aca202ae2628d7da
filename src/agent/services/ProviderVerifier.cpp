/*
 * Checks provider keys by planning one GET, sending it and turning the reply into a result.
 * request() decides the address and headers without using the network; verify() refuses header
 * values with control characters, sends the plan and judges by the status, reading the body just
 * to explain a status outside 2xx. An Error raised while sending or reading is caught there and
 * ends as a failed result. verifyAll() starts one verify() per entry and collects the outcomes in
 * a map the checks share.
 */
#include "agent/services/ProviderVerifier.h"

#include <memory>
#include <vector>

#include "agent/turns/Network.h"
#include "agent/turns/ServiceText.h"
#include "config/Providers.h"

namespace qn {

namespace {

// Only the start of an error body makes it into a reason; a larger body is not read on.
constexpr qsizetype kErrorBodyByteLimit = 64 * 1024;
// The most an answer to the check may send at all.
constexpr qint64 kAnswerByteLimit = 1024 * 1024;

const QString kMissingBaseURL =
    QStringLiteral("Custom endpoints need a baseURL. Add it in Settings \u2192 API Keys.");

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Also true for an empty text. A line break is not blank here, so a key of just "\n" still gets a
// header, which verify() then refuses.
bool blankAfterSpacesAndTabs(const QString& text) {
    for (QChar c : text) {
        if (!isSpaceOrTab(c)) return false;
    }
    return true;
}

bool isHttpServer(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QByteArray bearer(const QString& key) {
    return QByteArrayLiteral("Bearer ") + key.toUtf8();
}

// Keeps the leading whole UTF-8 sequences of a body that was cut at a byte limit.
QByteArray withoutCutSequence(QByteArray body) {
    // A UTF-8 sequence has at most four bytes, so a cut leaves at most three of them at the end. A
    // "€" cut after two of its three bytes fails two tests, loses both bytes and passes the third.
    for (int drop = 0; drop < 4 && !body.isEmpty(); ++drop) {
        if (strictUtf8(body)) return body;
        body.chop(1);
    }
    return body;
}

struct SharedResults {
    QHash<QString, ProviderVerification> map;
};

// Takes the entry by value so that it lives in this coroutine's frame while the check is
// suspended; the shared pointer likewise keeps the map alive.
QCoro::Task<void> verifyInto(const ProviderVerifier* verifier, ProviderVerifier::Entry entry,
                             CancelToken cancel, std::shared_ptr<SharedResults> results) {
    ProviderVerification result = co_await verifier->verify(entry.provider, entry.key, entry.baseURL, cancel);
    // Stored as each check finishes: the last one to finish wins for a repeated id.
    results->map.insert(entry.provider, std::move(result));
}

}  // namespace

ProviderVerifier::BaseAddresses ProviderVerifier::BaseAddresses::defaults() {
    const auto root = [](QLatin1String id) { return Providers::get(id).root.value_or(QUrl()); };
    return BaseAddresses{
        .anthropic = root(provider::anthropic),
        .openai = root(provider::openai),
        .xai = root(provider::xai),
        .googleGemini = root(provider::googleOpenAI),
        .openrouter = root(provider::openrouter),
    };
}

ProviderVerifier& ProviderVerifier::shared() {
    static ProviderVerifier* instance = new ProviderVerifier();
    return *instance;
}

ProviderVerifier::ProviderVerifier(BaseAddresses bases, int timeoutMs)
    : bases_(std::move(bases)), timeoutMs_(timeoutMs) {}

std::optional<ProviderVerifier::Request> ProviderVerifier::request(const QString& provider,
                                                                   const QString& key,
                                                                   const std::optional<QUrl>& baseURL) const {
    const ProviderInfo* info = Providers::find(provider);
    if (!info || info->keyCheckPath.isEmpty()) return std::nullopt;
    Request r;
    if (!info->root) {
        // The user's own endpoint: its models are listed below the address they gave.
        if (!baseURL || !isHttpServer(*baseURL)) return std::nullopt;
        r.url = withPathAppended(*baseURL, info->keyCheckPath);
        // Trimmed only to decide; the header carries the key as given.
        if (!blankAfterSpacesAndTabs(key)) r.headers = {{"Authorization", bearer(key)}};
        return r;
    }
    // The table's root just tells fixed providers from user-given endpoints; the address itself
    // comes from bases_, so addresses passed to the constructor take effect.
    const QUrl* base = provider == provider::anthropic      ? &bases_.anthropic
                       : provider == provider::openai       ? &bases_.openai
                       : provider == provider::xai          ? &bases_.xai
                       : provider == provider::googleOpenAI ? &bases_.googleGemini
                       : provider == provider::openrouter   ? &bases_.openrouter
                                                            : nullptr;
    if (!base) return std::nullopt;
    r.url = withPathAppended(*base, info->keyCheckPath);
    if (info->auth == ProviderAuth::apiKeyHeader) r.headers.append({"x-api-key", key.toUtf8()});
    if (info->auth == ProviderAuth::bearer) r.headers.append({"Authorization", bearer(key)});
    if (!info->versionHeader.isEmpty()) r.headers.append({info->versionHeader, info->versionValue});
    return r;
}

QString ProviderVerifier::httpFailureReason(int status, const QByteArray& body, const QString& secret) {
    return withBodyDetail(QStringLiteral("HTTP ") + QString::number(status), body, kReasonBodyCharacters, secret);
}

QCoro::Task<ProviderVerification> ProviderVerifier::verify(QString provider, QString key,
                                                           std::optional<QUrl> baseURL,
                                                           CancelToken cancel) const {
    const std::optional<Request> planned = request(provider, key, baseURL);
    if (!planned) {
        // An empty plan has several causes; for these two ids it is reported as a missing address,
        // for others as an unknown provider.
        if (provider == provider::custom || provider == provider::litellm) {
            co_return ProviderVerification::failed(kMissingBaseURL);
        }
        co_return ProviderVerification::failed(QStringLiteral("Unknown provider: ") + provider);
    }

    for (const auto& header : planned->headers) {
        if (hasControlCharacters(QString::fromUtf8(header.second))) {
            co_return ProviderVerification::failed(controlCharacterKeyText(QStringLiteral("key")));
        }
    }

    HttpCall request;
    request.url = planned->url;
    request.headers = planned->headers;
    request.maxBodyBytes = kAnswerByteLimit;
    request.tooLargeText = QStringLiteral("Network error: the key check's answer is larger than 1 MiB");
    request.deadlineMs = timeoutMs_;
    request.noProgressMs = timeoutMs_;

    std::unique_ptr<HttpStream> http;
    try {
        http = co_await HttpStream::send(std::move(request), cancel);
    } catch (const Error& error) {  // TransportError, CancelledError
        // The reason is meant for display, so the key is blanked out of the message first.
        co_return ProviderVerification::failed(redactSecret(error.message(), key));
    }
    if (!http->isHttp())
        co_return ProviderVerification::failed(QStringLiteral("Non-HTTP response from ") + provider);
    const int status = http->statusCode();
    // Decided before any read, so a body that breaks off cannot fail an accepted key.
    if (status >= 200 && status <= 299) co_return ProviderVerification::verified(provider);

    QByteArray body;
    bool whole = false;
    try {
        // The size is tested before each read, so the last chunk may overshoot: 60 KiB plus a 10
        // KiB chunk stops at 70 KiB. An empty chunk marks the end; without it the body counts as
        // cut, even at exactly 64 KiB.
        while (body.size() < kErrorBodyByteLimit) {
            const QByteArray chunk = co_await http->read();
            if (chunk.isEmpty()) {
                whole = true;
                break;
            }
            body.append(chunk);
        }
    } catch (const Error&) {
        // A body that did not arrive whole is left out of the reason.
        body.clear();
    }
    // Cutting at a byte count can split a character, and a body that is not valid UTF-8 is left
    // out of the reason, so the broken tail is removed first.
    if (!whole && !body.isEmpty()) body = withoutCutSequence(body.left(kErrorBodyByteLimit));
    co_return ProviderVerification::failed(httpFailureReason(status, body, key));
}

QCoro::Task<QHash<QString, ProviderVerification>> ProviderVerifier::verifyAll(QList<Entry> entries,
                                                                              CancelToken cancel) const {
    auto results = std::make_shared<SharedResults>();
    std::vector<QCoro::Task<void>> checks;
    checks.reserve(entries.size());
    // Each check starts at once and runs until its request is in flight.
    for (Entry& entry : entries) checks.push_back(verifyInto(this, std::move(entry), cancel, results));
    // Awaited in list order, though the checks finish in their own order; after the loop none of
    // them writes to the map any more.
    for (QCoro::Task<void>& check : checks) co_await std::move(check);
    co_return results->map;
}

}  // namespace qn
