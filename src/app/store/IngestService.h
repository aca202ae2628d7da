#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "agent/services/Transcriber.h"
#include "blocks/Block.h"
#include "core/UserWrites.h"
#include "ingest/FetchGuard.h"
#include "ingest/YouTubeIngestor.h"
#include "spells/Spell.h"
#include "store/ArtifactRecord.h"
#include "store/Blobs.h"

namespace qn {

class AppDatabase;
class CardWriter;
class ModelAccess;
class SelectedCard;
class Toasts;

// Web page and YouTube ingest: pages as Markdown with their picked images, videos as
// transcripts, and the user's summarise spell over a stored page. Artifacts are recorded in
// the database, blocks appended through the card writer. Lives on the main thread.
class IngestService : public QObject {
    Q_OBJECT
public:
    // The seams of AppStore::Options this service uses.
    struct Options {
        // Where YouTube ingest looks for yt-dlp, its time limit per run and its work
        // folder; empty: the program's own.
        std::optional<YouTubeIngestor::Options> youtube;
        // The guard of page and image fetches.
        FetchGuard fetchGuard;
        // Makes the transcriber of a video's audio; default: the on-device Whisper engine.
        std::function<std::unique_ptr<Transcriber>()> makeYouTubeTranscriber;
    };

    // The size and type of a downloaded image: pixel size when the bytes decode as an
    // image, the MIME type guessed from the address.
    struct WebImageMetadata {
        std::optional<qint64> width;
        std::optional<qint64> height;
        QString mimeType;
    };

    struct Needs {
        std::shared_ptr<AppDatabase> db;
        CardWriter& writer;
        Toasts& toasts;
        const SelectedCard& selection;
        ModelAccess& models;
    };
    IngestService(Needs needs, Options options, QObject* parent = nullptr);

    // Each appends to the card selected when it starts, in one save after its slow steps.
    // A stored web page is then summarised by the user's summarise spell, if any.
    // ingestURL gives why a page could not be fetched (the fetch's words, "Network error:
    // ..."), for the caller to show; nothing when it was stored, when there was nothing to
    // do (no card, no address), or when a failure was said already (a YouTube ingest shows
    // "YouTube ingest failed: ...", a card that cannot be written says so).
    QCoro::Task<std::optional<QString>> ingestURL(QString text);
    QCoro::Task<void> ingestURLFetched(QString urlString, QString strippedText, QStringList selectedImageURLs);
    // A page's ingest as a write the user asked for (UserWrites), named "the ingest of
    // <address>" by the address the user gave: the program's end waits for it or names it.
    // ingestURL and ingestURLFetched hold one each until the page is stored or has failed
    // (the summary after it is not waited for); the sheet holds one while it fetches the
    // page itself, until its picker shows or the store's ingest holds its own.
    [[nodiscard]] static UserWrites::Entry ingestUnderWay(const QString& address);
    // The link names a YouTube watch page or short link ("youtube.com/watch",
    // "youtu.be/", letter case as written).
    static bool isYouTubeURL(const QString& text);
    // The picture's type by its address, and its width and height as the header of the
    // stored file at `path` gives them (only its first bytes are read; none when it is
    // not a picture Qt reads). Reads the disk: off the window's thread.
    static WebImageMetadata webImageMetadata(const QUrl& url, const QString& path);
    // The guard of every fetch of an address a user or a page handed in.
    FetchGuard fetchGuard() const { return options_.fetchGuard; }

private:
    std::unique_ptr<Transcriber> makeYouTubeTranscriber() const;
    YouTubeIngestor youtubeIngestor() const;
    QCoro::Task<std::optional<QString>> ingestYouTubeURL(QUrl url, QString cardID);
    // A picture of a page, its file written and held, its row and block not yet stored.
    struct WebImage {
        ArtifactRecord artifact;
        Block block;
        BlobRef blob;
    };
    QCoro::Task<std::optional<WebImage>> downloadWebImage(QUrl url, QString cardID);
    QCoro::Task<void> summarizeIngestedPage(QString text, QString cardID);
    QCoro::Task<void> runSummarizeSpell(Spell spell, QString text, QString cardID);

    Needs needs_;
    Options options_;
};

}  // namespace qn
