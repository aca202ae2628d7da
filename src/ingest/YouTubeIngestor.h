#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "core/Cancel.h"
#include "core/Error.h"
#include "ingest/FetchGuard.h"

namespace qn {

// The metadata of one video.
struct YouTubeVideoMeta {
    QString videoID;  // as yt-dlp reports it, else taken from the link, else "unknown"
    QString title;    // else "Unknown Title"
    QString channel;  // the uploader, else the channel, else "Unknown Channel"
    QString url;      // the watch-page link rebuilt from videoID
    std::optional<qint64> durationSeconds;

    bool operator==(const YouTubeVideoMeta&) const = default;
};

// One caption cue: times as minutes:seconds ("1:05", "62:03"), text without tags.
struct YouTubeSegment {
    QString start;
    QString end;
    QString text;

    bool operator==(const YouTubeSegment&) const = default;
};

struct YouTubeTranscript {
    YouTubeVideoMeta meta;
    QList<YouTubeSegment> segments;
    QString vttText;    // the caption file as read
    QString plainText;  // the segment texts joined by one space
    bool hasTimestamps() const { return !segments.isEmpty(); }
};

// What a transcript fetch found: captions, or only the audio as a WAV file that now
// belongs to the caller (who deletes it).
struct YouTubeTranscriptFetch {
    enum class Kind { captions, audioOnly };
    Kind kind = Kind::captions;
    YouTubeTranscript transcript;  // captions
    QString audioPath;             // audioOnly
    YouTubeVideoMeta meta;         // both
};

class YouTubeIngestError : public Error {
public:
    enum class Kind { fetchFailed, ytdlpNotFound, noTranscript };
    // "YouTube fetch failed: " + text.
    static YouTubeIngestError fetchFailed(const QString& text);
    // "yt-dlp not found. Install with: apt install yt-dlp"
    static YouTubeIngestError ytdlpNotFound();
    // "No captions or audio found for this video."
    static YouTubeIngestError noTranscript();
    Kind kind() const noexcept { return kind_; }

private:
    YouTubeIngestError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

// Video metadata, English automatic captions and audio through the external "yt-dlp"
// program, started by absolute path with an argument list (no shell), its standard
// input the null device and its output read through pipes as it comes. The link goes
// after "--". Before yt-dlp starts, the link must be http or https on a YouTube host
// (by its parsed host name) and pass the fetch guard (the URL policy, and every address
// the host resolves to); every run passes "--no-playlist" and "--use-extractors youtube",
// so yt-dlp cannot follow the link to another site's extractor. Every run also passes
// "--ignore-config" (no configuration file of the user, the system or the working folder
// is read), starts in the call's private folder with a reduced environment, and makes
// its connections only through a GuardedProxy that lives as long as the call: every
// host yt-dlp contacts (it rewrites links to other YouTube hosts) is looked up and
// checked by the guard there, and a refusal reads as the guard's ("refused: ...").
// yt-dlp's home (HOME and the XDG folders) is the call's private folder, so no plugin
// or cache of the user's is read (only a yt-dlp installed under ~/.local still finds its
// own Python packages there).
// Each run has a deadline (Options): when it passes, the child's whole process group is
// killed, the call ends with "YouTube fetch failed: yt-dlp did not finish within <n> s
// and was stopped" (a transcript fetch goes on to no further run) and its proxy closes
// with every connection it made; cancelling kills the process group as well. Work
// files live in a private (0700) folder per call under the temporary directory, removed
// when the call ends; only a handed-over WAV file is moved out of it first.
//
// One ingestor per request; its calls run on the calling thread (which needs an event
// loop) and do not block it.
class YouTubeIngestor {
public:
    struct Options {
        // Where yt-dlp is looked for, in order; empty: defaultSearchPaths().
        QStringList searchPaths;
        // The longest the metadata run and the caption run of yt-dlp may each take (the
        // web page fetch's deadline).
        int fetchTimeLimitMs = 60'000;
        // The longest the audio download may take.
        int downloadTimeLimitMs = 30 * 60 * 1000;
        // The folder for work folders and handed-over audio; empty: QDir::tempPath().
        QString tempDir;
        // What a link must pass before yt-dlp is started (tests give it a resolver).
        FetchGuard guard;
    };

    // "/usr/local/bin/yt-dlp", "/usr/bin/yt-dlp", "~/.local/bin/yt-dlp".
    static QStringList defaultSearchPaths();
    // The first of the paths that is an executable file, or nothing.
    static std::optional<QString> findYtDlp(const QStringList& searchPaths = {});

    // "%(id)s\t%(title)s\t%(uploader,channel)s\t%(duration)s"
    static QString printTemplate();
    // The arguments of the metadata run for `url`.
    static QStringList metadataArguments(const QUrl& url);

    YouTubeIngestor() = default;
    explicit YouTubeIngestor(Options options) : options_(std::move(options)) {}

    bool isAvailable() const { return findYtDlp(options_.searchPaths).has_value(); }

    // Throws ytdlpNotFound, fetchFailed (yt-dlp's trimmed error output, a non-web or
    // non-YouTube link, "refused: " and the URL policy's reason, an unresolvable host, the
    // deadline), qn::Error when yt-dlp cannot be started, CancelledError.
    QCoro::Task<YouTubeVideoMeta> fetchMetadata(QUrl url, CancelToken cancel = CancelToken()) const;
    // Metadata (falling back to what the link says when that run fails), then captions,
    // else audio. Throws ytdlpNotFound, noTranscript, fetchFailed for a link refused as
    // fetchMetadata refuses it, when a run passed its deadline, or when neither captions
    // nor audio came and the proxy refused an address yt-dlp asked for, CancelledError.
    QCoro::Task<YouTubeTranscriptFetch> fetchTranscript(QUrl url, CancelToken cancel = CancelToken()) const;

    // An http or https link whose host is youtube.com, a name under it, youtu.be or
    // youtube-nocookie.com (by the parsed host name, any letter case, a final dot allowed).
    static bool isYouTubeLink(const QUrl& url);
    // A video's link: a YouTube link to "/watch" on a youtube.com host, or with a path
    // on youtu.be.
    static bool isVideoLink(const QUrl& url);

    // The print line and the link text to metadata.
    static YouTubeVideoMeta parsePrintOutput(const QString& output, const QString& originalURL);
    // The 11 characters after the first "v=", else the last path component of a
    // short link, else nothing.
    static std::optional<QString> extractVideoID(const QString& link);

private:
    static QCoro::Task<YouTubeVideoMeta> fetchMetadataWith(Options options, QUrl url, CancelToken cancel);
    static QCoro::Task<YouTubeTranscriptFetch> fetchTranscriptWith(Options options, QUrl url, CancelToken cancel);

    Options options_;
};

// WebVTT text to cues in file order, adjacent repeats collapsed.
QList<YouTubeSegment> parseVTT(const QString& vtt);
// "00:01:05.120" -> "1:05", "01:02:03.000" -> "62:03"; other shapes unchanged.
QString vttTimeToMMSS(const QString& time);

}  // namespace qn
