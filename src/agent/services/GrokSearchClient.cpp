/*
 * Asks the xAI responses endpoint to answer a query with a web or X search tool, and returns the
 * answer text with its cited links. search checks the key, builds the request with requestBody and
 * passes it by value to the coroutine runSearch, which waits for the reply and gives it to
 * parseResponse. Nothing in a client changes during a search, and the running task keeps its own
 * copies of what it needs from the client.
 */
#include "agent/services/GrokSearchClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "agent/turns/JsonFields.h"
#include "agent/turns/Network.h"
#include "agent/turns/ServiceText.h"
#include "config/Providers.h"

namespace qn {

namespace {

QUrl responsesEndpoint(const QUrl& base) { return withPathAppended(base, QStringLiteral("/v1/responses")); }

// Computed on first use and then shared by the clients that are made without a base address.
const QUrl& defaultEndpoint() {
    static const QUrl endpoint = responsesEndpoint(GrokSearchClient::defaultBaseUrl());
    return endpoint;
}

bool hasType(const QJsonObject& object, QLatin1String type) {
    // A missing or non-string "type" gives an empty optional, which equals no string, so such
    // objects are skipped by the callers and do not fail the parse.
    return jsonString(object.value(QLatin1String("type"))) == QString(type);
}

// A task that ends with `error` when awaited.
QCoro::Task<GrokSearchResult> failed(Error error) {
    throw error;
    // Unreachable, but needed to make this a coroutine, so that the error arrives at the await.
    co_return GrokSearchResult();
}

QCoro::Task<GrokSearchResult> runSearch(HttpCall request, QString key, CancelToken cancel) {
    const std::unique_ptr<HttpStream> http = co_await HttpStream::send(std::move(request), cancel);
    // The body is read before the status is looked at, since an error reply's text goes into the
    // exception.
    const QByteArray reply = co_await http->readAll();
    if (http->isHttp() && http->statusCode() != 200) {
        throw GrokSearchError::httpError(http->statusCode(), redactSecret(lossyUtf8(reply), key));
    }
    co_return GrokSearchClient::parseResponse(reply);
}

}  // namespace

QString searchToolType(GrokSearchSource source) {
    // Has no default case, so that compilers can warn when a new source is left out. The empty
    // string after the switch serves a value outside the enumerators.
    switch (source) {
        case GrokSearchSource::web:
            return QStringLiteral("web_search");
        case GrokSearchSource::x:
            return QStringLiteral("x_search");
    }
    return QString();
}

QUrl GrokSearchClient::defaultBaseUrl() {
    // Without a root in the registry's record this is an empty URL.
    return Providers::get(provider::xai).root.value_or(QUrl());
}

GrokSearchClient::GrokSearchClient(QString apiKey, std::optional<QUrl> baseUrl, int timeoutMs)
    : apiKey_(std::move(apiKey)),
      endpoint_(baseUrl ? responsesEndpoint(*baseUrl) : defaultEndpoint()),
      timeoutMs_(timeoutMs) {}

// One tool and one user message per request: for GrokSearchSource::x, "tools" holds a single
// object of type "x_search" and "input" a single one with role "user" and the query as its
// content. No earlier turns are sent.
QByteArray GrokSearchClient::requestBody(const QString& query, GrokSearchSource source,
                                         const QString& model) {
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("tools"), QJsonArray{QJsonObject{{QStringLiteral("type"), searchToolType(source)}}}},
        {QStringLiteral("input"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                         {QStringLiteral("content"), query}}}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

GrokSearchResult GrokSearchClient::parseResponse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw GrokSearchError::malformedResponse();
    // "output" is required and must be a list of objects. Further down the parser is lenient: a
    // message without usable "content", or a part without usable "annotations", counts as having
    // none.
    const std::optional<QList<QJsonObject>> output =
        jsonObjectList(document.object().value(QLatin1String("output")));
    if (!output) throw GrokSearchError::malformedResponse();

    GrokSearchResult result;
    for (const QJsonObject& item : *output) {
        if (!hasType(item, QLatin1String("message"))) continue;
        const QList<QJsonObject> content =
            jsonObjectList(item.value(QLatin1String("content"))).value_or(QList<QJsonObject>());
        for (const QJsonObject& part : content) {
            if (!hasType(part, QLatin1String("output_text"))) continue;
            if (const std::optional<QString> text = jsonString(part.value(QLatin1String("text"))))
                result.answer += *text;
            const QList<QJsonObject> annotations =
                jsonObjectList(part.value(QLatin1String("annotations"))).value_or(QList<QJsonObject>());
            for (const QJsonObject& annotation : annotations) {
                if (!hasType(annotation, QLatin1String("url_citation"))) continue;
                const QString url = jsonString(annotation.value(QLatin1String("url"))).value_or(QString());
                const QString title =
                    jsonString(annotation.value(QLatin1String("title"))).value_or(QString());
                // A citation without an address is dropped, while one without a title is kept with
                // an empty title. Repeated addresses are kept as often as they occur.
                if (!url.isEmpty()) result.citations.append({url, title});
            }
        }
    }
    // A reply without answer text is a failure even if it brought citations, so a returned result
    // has a non-empty answer.
    if (result.answer.isEmpty()) throw GrokSearchError::malformedResponse();
    return result;
}

// Not a coroutine itself: the client is read here, before the task is returned, so the client need
// not outlive the search. A key with control characters ends in a failed task before a request is
// built.
QCoro::Task<GrokSearchResult> GrokSearchClient::search(QString query, GrokSearchSource source, QString model,
                                                       CancelToken cancel) const {
    if (hasControlCharacters(apiKey_))
        return failed(Error(controlCharacterKeyText(QStringLiteral("xAI API key"))));
    HttpCall request;
    request.verb = "POST";
    request.url = endpoint_;
    request.headers = {{"Authorization", QByteArrayLiteral("Bearer ") + apiKey_.toUtf8()},
                       {"Content-Type", "application/json"}};
    request.body = requestBody(query, source, model);
    // Caps how much of the reply is accepted, as readAll gathers it in memory whole; the text
    // below is the error for a longer one.
    request.maxBodyBytes = kMaxAnswerBytes;
    request.tooLargeText = QStringLiteral("Network error: the search answer is larger than 8 MiB");
    // The whole search, and every wait for a byte, within the time given.
    request.deadlineMs = timeoutMs_;
    request.noProgressMs = timeoutMs_;
    return runSearch(std::move(request), apiKey_, std::move(cancel));
}

}  // namespace qn
