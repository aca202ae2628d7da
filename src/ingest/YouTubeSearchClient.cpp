/*
 * Searches YouTube for videos over its web API and turns the JSON answer into a list of results.
 * search builds the request and hands it to run, which reads the answer under a size limit, turns
 * a bad status into an error and passes a good body to parseResponse. Problems found before
 * sending travel through a task as well, so the caller meets them when awaiting and not at the
 * call. The watch-link builder here also serves the yt-dlp ingestor.
 */
#include "ingest/YouTubeSearchClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <algorithm>
#include <memory>

#include "agent/turns/JsonFields.h"
#include "agent/turns/Network.h"
#include "agent/turns/ServiceText.h"

namespace qn {

// Status 0 marks failures that have no HTTP status to report, such as an unreadable answer, one
// that is too large or an invalid URL.
YouTubeSearchError YouTubeSearchError::requestFailed(int status, const QString& text) {
    return YouTubeSearchError(Kind::requestFailed, QStringLiteral("YouTube search failed (%1): %2").arg(status).arg(text),
                              status);
}

YouTubeSearchError YouTubeSearchError::noAPIKey() {
    return YouTubeSearchError(Kind::noAPIKey, QStringLiteral("No YouTube API key. Add it in Settings → API Keys."));
}

YouTubeSearchError YouTubeSearchError::quotaExceeded() {
    return YouTubeSearchError(Kind::quotaExceeded,
                              QStringLiteral("YouTube API quota exceeded (10,000 units/day free limit)."), 403);
}

QString youtubeWatchURL(const QString& videoID) {
    QUrl url(QStringLiteral("https://www.youtube.com/watch"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), videoID);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QUrl YouTubeSearchClient::defaultBaseUrl() { return QUrl(QStringLiteral("https://www.googleapis.com")); }

YouTubeSearchClient::YouTubeSearchClient(QString apiKey, std::optional<QUrl> baseUrl, int deadlineMs)
    : apiKey_(std::move(apiKey)), base_(baseUrl.value_or(defaultBaseUrl())), deadlineMs_(deadlineMs) {}

QUrl YouTubeSearchClient::requestURL(const QString& query, qint64 maxResults) const {
    // Out-of-range requests are adjusted, not rejected: 0 becomes 1 and 100 becomes 25.
    const qint64 clamped = std::clamp<qint64>(maxResults, 1, 25);
    QUrl url = withPathAppended(base_, QStringLiteral("/youtube/v3/search"));
    // Built by hand so that "+", "&", "=" and "%" in the query stay part of its value.
    auto encoded = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    const QString text = QStringLiteral("part=snippet&type=video&q=") + encoded(query) +
                         QStringLiteral("&maxResults=") + QString::number(clamped) + QStringLiteral("&key=") +
                         encoded(apiKey_);
    // Strict mode takes the text as already encoded. A query "a+b" arrives here as "a%2Bb" and
    // stays so.
    url.setQuery(text, QUrl::StrictMode);
    return url;
}

QList<YouTubeSearchResult> YouTubeSearchClient::parseResponse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw YouTubeSearchError::requestFailed(0, QStringLiteral("unexpected response format"));
    // A broken outer structure fails the whole search, whereas a broken single item is only
    // skipped below, so fewer results than requested may come back.
    const auto items = jsonObjectList(doc.object().value(QLatin1String("items")));
    if (!items) throw YouTubeSearchError::requestFailed(0, QStringLiteral("unexpected response format"));
    QList<YouTubeSearchResult> results;
    for (const QJsonObject& item : *items) {
        const auto id = jsonObject(item.value(QLatin1String("id")));
        const auto snippet = jsonObject(item.value(QLatin1String("snippet")));
        if (!id || !snippet) continue;
        const auto videoID = jsonString(id->value(QLatin1String("videoId")));
        const auto title = jsonString(snippet->value(QLatin1String("title")));
        // ID and title are required; a missing channel or description just becomes empty.
        if (!videoID || !title) continue;
        YouTubeSearchResult r;
        r.videoID = *videoID;
        r.title = *title;
        r.channel = jsonString(snippet->value(QLatin1String("channelTitle"))).value_or(QString());
        r.url = youtubeWatchURL(r.videoID);
        r.descriptionSnippet =
            leadingCharacters(jsonString(snippet->value(QLatin1String("description"))).value_or(QString()), 200);
        results << r;
    }
    return results;
}

namespace {

// The template keeps the error's exact type, since throwing through a base-class parameter would
// slice it.
template <typename E>
QCoro::Task<QList<YouTubeSearchResult>> failed(E error) {
    throw error;
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // at the call instead of being stored in the task.
    co_return QList<YouTubeSearchResult>();
}

// The search's deadline is the transfer's own: a call past it ends with "the request
// timed out".
QCoro::Task<QList<YouTubeSearchResult>> run(HttpCall request, QString key, CancelToken cancel) {
    cancel.throwIfCancelled();
    // The limit is set on the transfer and counted again while reading; both ways of exceeding it
    // end in the same message.
    request.maxBodyBytes = YouTubeSearchClient::kMaxAnswerBytes;
    std::unique_ptr<HttpStream> http;
    QByteArray body;
    try {
        auto sending = HttpStream::send(std::move(request), cancel);
        http = co_await std::move(sending);
        while (true) {
            const QByteArray chunk = co_await http->read();
            // An empty chunk marks the end of the answer.
            if (chunk.isEmpty()) break;
            // Checked before appending, so the collected body never grows past the limit.
            if (body.size() + chunk.size() > YouTubeSearchClient::kMaxAnswerBytes) {
                http->abort();
                throw YouTubeSearchError::requestFailed(0, QStringLiteral("the answer is larger than 8 MiB"));
            }
            body += chunk;
        }
    } catch (const ResponseBoundError& e) {
        // Only the body limit is translated; other bounds pass through unchanged.
        if (e.bound() == ResponseBoundError::Bound::body)
            throw YouTubeSearchError::requestFailed(0, QStringLiteral("the answer is larger than 8 MiB"));
        throw;
    }
    if (!http->isHttp()) throw YouTubeSearchError::requestFailed(0, QStringLiteral("non-HTTP response"));
    const int status = http->statusCode();
    if (status == 403) throw YouTubeSearchError::quotaExceeded();
    // The service's text may repeat the request URL, which contains the key, so the key is removed
    // before the text enters an error message.
    if (status < 200 || status > 299)
        throw YouTubeSearchError::requestFailed(status, redactSecret(strictUtf8(body).value_or(QString()), key));
    co_return YouTubeSearchClient::parseResponse(body);
}

}  // namespace

QCoro::Task<QList<YouTubeSearchResult>> YouTubeSearchClient::search(QString query, qint64 maxResults,
                                                                    CancelToken cancel) const {
    if (apiKey_.isEmpty()) return failed(YouTubeSearchError::noAPIKey());
    const QUrl url = requestURL(query, maxResults);
    if (!url.isValid()) return failed(YouTubeSearchError::requestFailed(0, QStringLiteral("could not build URL")));
    HttpCall request;
    request.url = url;
    request.noProgressMs = kTimeoutMs;
    request.deadlineMs = deadlineMs_;
    // The key is copied into the task, which therefore does not need this client to stay alive.
    return run(std::move(request), apiKey_, std::move(cancel));
}

}  // namespace qn
