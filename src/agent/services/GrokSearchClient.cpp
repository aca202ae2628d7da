#include "agent/services/GrokSearchClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <memory>

#include "agent/turns/JsonFields.h"
#include "agent/turns/Network.h"
#include "agent/turns/ServiceText.h"
#include "config/Providers.h"

namespace qn {

namespace {

QUrl responsesEndpoint(const QUrl& base) { return withPathAppended(base, QStringLiteral("/v1/responses")); }

const QUrl& defaultEndpoint() {
    static const QUrl endpoint = responsesEndpoint(GrokSearchClient::defaultBaseUrl());
    return endpoint;
}

bool hasType(const QJsonObject& object, QLatin1String type) {
    return jsonString(object.value(QLatin1String("type"))) == QString(type);
}

// A task that ends with `error` when awaited.
QCoro::Task<GrokSearchResult> failed(Error error) {
    throw error;
    co_return GrokSearchResult();
}

QCoro::Task<GrokSearchResult> runSearch(QNetworkRequest request, QByteArray body, QString key,
                                        CancelToken cancel) {
    HttpOptions bounds;
    bounds.maxBytes = GrokSearchClient::kMaxAnswerBytes;
    bounds.tooLargeText = QStringLiteral("Network error: the search answer is larger than 8 MiB");
    bounds.deadlineMs = request.transferTimeout();
    const std::unique_ptr<HttpStream> http = co_await HttpStream::send("POST", request, body, cancel, bounds);
    const QByteArray reply = co_await http->readAll();
    if (http->isHttp() && http->statusCode() != 200) {
        throw GrokSearchError::httpError(http->statusCode(), redactSecret(lossyUtf8(reply), key));
    }
    co_return GrokSearchClient::parseResponse(reply);
}

}  // namespace

QString searchToolType(GrokSearchSource source) {
    switch (source) {
        case GrokSearchSource::web:
            return QStringLiteral("web_search");
        case GrokSearchSource::x:
            return QStringLiteral("x_search");
    }
    return QString();
}

QUrl GrokSearchClient::defaultBaseUrl() {
    return Providers::get(provider::xai).root.value_or(QUrl());
}

GrokSearchClient::GrokSearchClient(QString apiKey, std::optional<QUrl> baseUrl, int timeoutMs)
    : apiKey_(std::move(apiKey)),
      endpoint_(baseUrl ? responsesEndpoint(*baseUrl) : defaultEndpoint()),
      timeoutMs_(timeoutMs) {}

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
                if (!url.isEmpty()) result.citations.append({url, title});
            }
        }
    }
    if (result.answer.isEmpty()) throw GrokSearchError::malformedResponse();
    return result;
}

QCoro::Task<GrokSearchResult> GrokSearchClient::search(QString query, GrokSearchSource source, QString model,
                                                       CancelToken cancel) const {
    if (hasControlCharacters(apiKey_))
        return failed(Error(controlCharacterKeyText(QStringLiteral("xAI API key"))));
    QNetworkRequest request(endpoint_);
    request.setTransferTimeout(timeoutMs_);
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + apiKey_.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    return runSearch(std::move(request), requestBody(query, source, model), apiKey_, std::move(cancel));
}

}  // namespace qn
