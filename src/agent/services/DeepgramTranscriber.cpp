/*
 * Uploads an audio file to Deepgram and extracts the transcript from the JSON reply. transcribe
 * opens the file, checks the key and builds the request, then hands all of it to the coroutine
 * runTranscription, which sends it through postFile and gives the reply body to parseResponse.
 * transcribe itself is no coroutine: it reads the object's fields before it returns, and reports a
 * failed check through the returned task instead of throwing at the call.
 */
#include "agent/services/DeepgramTranscriber.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <memory>

#include "agent/services/FileUpload.h"
#include "agent/turns/JsonFields.h"
#include "agent/turns/ServiceText.h"

namespace qn {

namespace {

QUrl listenEndpoint(const QUrl& base) {
    QUrl url = withPathAppended(base, QStringLiteral("/v1/listen"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("model"), QStringLiteral("nova-3"));
    query.addQueryItem(QStringLiteral("smart_format"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("detect_language"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("punctuate"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("paragraphs"), QStringLiteral("true"));
    // Replaces a query that the base address may have carried; the parameters are not merged.
    url.setQuery(query);
    return url;
}

// The first element of an array whose elements are all objects; nothing when the
// value is another form or the array is empty.
std::optional<QJsonObject> firstOfObjects(const QJsonValue& value) {
    const std::optional<QList<QJsonObject>> objects = jsonObjectList(value);
    if (!objects || objects->isEmpty()) return std::nullopt;
    return objects->first();
}

// A task that ends with `error` when awaited.
template <typename E>
QCoro::Task<QString> failed(E error) {
    throw error;
    // Never reached, but it makes this function a coroutine. Without it the throw would leave at
    // the call and not at the await.
    co_return QString();
}

// The parameters are taken by value so that they live in the coroutine's frame: the transcriber
// may be gone while the upload is still waiting. `key` is here only to be removed from an error
// body.
QCoro::Task<QString> runTranscription(HttpCall request, std::unique_ptr<QFile> file, QString key,
                                      CancelToken cancel) {
    const UploadReply reply = co_await postFile(std::move(request), std::move(file), std::move(cancel));
    // A reply that is not HTTP has no status to judge and goes straight to the parser. The key is
    // redacted before the error is built, because the error keeps the whole body and cuts its
    // message at 200 characters; a key split by that cut could no longer be matched.
    if (reply.isHttp && reply.status != 200) {
        throw DeepgramError::httpError(reply.status, redactSecret(lossyUtf8(reply.body), key));
    }
    co_return DeepgramTranscriber::parseResponse(reply.body);
}

}  // namespace

QUrl DeepgramTranscriber::defaultBaseUrl() {
    return QUrl(QStringLiteral("https://api.deepgram.com"));
}

DeepgramTranscriber::DeepgramTranscriber(QString apiKey, std::optional<QUrl> baseUrl, int timeoutMs)
    : apiKey_(std::move(apiKey)),
      endpoint_(listenEndpoint(baseUrl.value_or(defaultBaseUrl()))),
      timeoutMs_(timeoutMs) {}

// Follows results, channels[0], alternatives[0], transcript, and a missing or mistyped step ends
// in malformedResponse. The last test asks whether the string is present, not whether it has text,
// so silence with transcript "" is returned as an empty result.
QString DeepgramTranscriber::parseResponse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw DeepgramError::malformedResponse();
    const std::optional<QJsonObject> results = jsonObject(document.object().value(QLatin1String("results")));
    if (!results) throw DeepgramError::malformedResponse();
    const std::optional<QJsonObject> channel = firstOfObjects(results->value(QLatin1String("channels")));
    if (!channel) throw DeepgramError::malformedResponse();
    const std::optional<QJsonObject> alternative =
        firstOfObjects(channel->value(QLatin1String("alternatives")));
    if (!alternative) throw DeepgramError::malformedResponse();
    const std::optional<QString> transcript = jsonString(alternative->value(QLatin1String("transcript")));
    if (!transcript) throw DeepgramError::malformedResponse();
    return *transcript;
}

QCoro::Task<QString> DeepgramTranscriber::transcribe(QString filePath, CancelToken cancel) {
    auto file = std::make_unique<QFile>(filePath);
    // A directory opens as a file on some systems; it is no audio either way.
    if (QFileInfo(filePath).isDir() || !file->open(QIODevice::ReadOnly)) {
        return failed(DeepgramError::fileReadError());
    }
    // The key goes into a header line, where a line break would start another header. This check
    // comes after the file is opened, so when both fail the caller sees fileReadError.
    if (hasControlCharacters(apiKey_))
        return failed(Error(controlCharacterKeyText(QStringLiteral("Deepgram API key"))));
    HttpCall request;
    request.url = endpoint_;
    // Bounds the idle time, not the total: with 60'000 a long recording may upload for several
    // minutes as long as bytes keep moving.
    request.noProgressMs = timeoutMs_;
    request.headers = {{"Authorization", QByteArrayLiteral("Token ") + apiKey_.toUtf8()}, {"Content-Type", "audio/wav"}};
    return runTranscription(std::move(request), std::move(file), apiKey_, std::move(cancel));
}

}  // namespace qn
