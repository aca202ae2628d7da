#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/Cancel.h"
#include "core/Error.h"

namespace qn {

// One video found by a search.
struct YouTubeSearchResult {
    QString videoID;
    QString title;
    QString channel;             // empty when the answer has none
    QString url;                 // the watch-page link
    QString descriptionSnippet;  // the first 200 characters of the description

    bool operator==(const YouTubeSearchResult&) const = default;
};

class YouTubeSearchError : public Error {
public:
    enum class Kind { requestFailed, noAPIKey, quotaExceeded };
    // "YouTube search failed (<status>): <text>" (status 0 when there is none).
    static YouTubeSearchError requestFailed(int status, const QString& text);
    // "No YouTube API key. Add it in Settings → API Keys."
    static YouTubeSearchError noAPIKey();
    // "YouTube API quota exceeded (10,000 units/day free limit)."
    static YouTubeSearchError quotaExceeded();
    Kind kind() const noexcept { return kind_; }
    int status() const noexcept { return status_; }

private:
    YouTubeSearchError(Kind kind, const QString& message, int status = 0)
        : Error(message), kind_(kind), status_(status) {}
    Kind kind_;
    int status_;
};

// The YouTube website's host and a video's watch-page link on it.
QString youtubeWatchURL(const QString& videoID);

// Video search through the YouTube Data API v3 ("/youtube/v3/search"). Holds its key
// and base address; searches may overlap.
class YouTubeSearchClient {
public:
    static QUrl defaultBaseUrl();
    // The whole search, answer included, ends with "Network error: the request timed
    // out" after this long.
    static constexpr int kTimeoutMs = 60'000;
    // A longer answer ends the search.
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

    // `baseUrl` (scheme and host, no path) replaces defaultBaseUrl(); `deadlineMs`
    // replaces kTimeoutMs.
    explicit YouTubeSearchClient(QString apiKey, std::optional<QUrl> baseUrl = std::nullopt,
                                 int deadlineMs = kTimeoutMs);

    // The request address: "part" "snippet", "type" "video", "q" the query unchanged,
    // "maxResults" clamped to 1..25, "key".
    QUrl requestURL(const QString& query, qint64 maxResults) const;

    // One GET. Throws noAPIKey for an empty key (before any request), quotaExceeded for
    // 403, requestFailed(status, body) for another status outside 2xx,
    // requestFailed(0, "unexpected response format") for a body without an "items"
    // array of objects, requestFailed(0, "the answer is larger than 8 MiB");
    // TransportError (the deadline too), CancelledError. Items without a video id, a
    // snippet or a title are left out.
    QCoro::Task<QList<YouTubeSearchResult>> search(QString query, qint64 maxResults,
                                                   CancelToken cancel = CancelToken()) const;

    static QList<YouTubeSearchResult> parseResponse(const QByteArray& body);

private:
    QString apiKey_;
    QUrl base_;
    int deadlineMs_;
};

}  // namespace qn
