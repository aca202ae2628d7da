#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

#include "agent/services/GrokSearchError.h"
#include "agent/services/GrokSearchResult.h"
#include "core/Cancel.h"

namespace qn {

// Where a search looks: the live web or the posts of X.
enum class GrokSearchSource { web, x };

// "web_search" or "x_search": the server-side search tool the request switches on.
QString searchToolType(GrokSearchSource source);

// Web and X search through the xAI Responses API: one request asks an xAI model to
// answer a query with the search tool switched on; the answer text and its cited
// sources come back. A plain value holding only its key and address; searches with
// one client are independent and may run at the same time.
class GrokSearchClient {
public:
    // The provider's public address.
    static QUrl defaultBaseUrl();
    // Idle time after which a transfer fails (no byte sent or received).
    static constexpr int kTimeoutMs = 60'000;
    // The most a search answer may send.
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

    // `baseUrl` (without "/v1/responses") replaces defaultBaseUrl(). The key is sent
    // as given, also when empty: callers check for a stored key themselves.
    explicit GrokSearchClient(QString apiKey, std::optional<QUrl> baseUrl = std::nullopt,
                              int timeoutMs = kTimeoutMs);

    const QString& apiKey() const { return apiKey_; }
    // The base address + "/v1/responses".
    const QUrl& endpoint() const { return endpoint_; }

    // One POST, no retry. Success only on status 200. Throws GrokSearchError
    // (httpError with the whole body for any other status, malformedResponse for a
    // reply without an answer), TransportError for a failed or cut-off transfer,
    // CancelledError; a key with a line break or another control character is never
    // sent (qn::Error). Reads the client before its first suspension, so a temporary
    // client may be searched with.
    QCoro::Task<GrokSearchResult> search(QString query, GrokSearchSource source, QString model,
                                         CancelToken cancel = CancelToken()) const;

    // The compact JSON request body: "model", "tools" [{"type": <tool type>}] and
    // "input" [{"role": "user", "content": <query>}].
    static QByteArray requestBody(const QString& query, GrokSearchSource source, const QString& model);

    // Reads a reply body: every "output_text" text of the "message" items joined, with
    // their "url_citation" annotations. Throws GrokSearchError::malformedResponse when
    // the body is not a JSON object with an "output" array of objects, or when it
    // holds no answer text.
    static GrokSearchResult parseResponse(const QByteArray& body);

private:
    QString apiKey_;
    QUrl endpoint_;
    int timeoutMs_;
};

}  // namespace qn
