/*
 * Turns a YouTube link into metadata or a transcript by running yt-dlp as a child process. Both
 * entry points find the program, have the link admitted, and only then create a private work
 * folder, a proxy and the Downloader that ties them together. The metadata comes back on standard
 * output, captions and audio as files in that folder. A transcript call makes up to three runs in
 * turn (metadata, captions, audio) and stops early once it has usable captions. Failures of single
 * runs are tolerated there, but a cancellation or a passed deadline ends the call at once.
 */
#include "ingest/YouTubeIngestor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include "agent/turns/ServiceText.h"
#include "core/NumberText.h"
#include "agent/turns/Network.h"
#include "core/TextTrim.h"
#include "ingest/ChildProcess.h"
#include "ingest/GuardedProxy.h"
#include "ingest/YouTubeSearchClient.h"

namespace qn {

namespace {

// Compared for equality and not through isUnder, so a name below this host is not a short link.
const QString kShortLinkHost = QStringLiteral("youtu.be");

// A random UUID, so several names can share one folder, and concurrent calls one parent, without a
// practical chance of a clash.
QString freshName() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

bool isWebLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A private work folder, removed with everything in it when the call ends.
class WorkFolder {
public:
    // mkdir fails when the path already exists, so a call never adopts a folder it did not make,
    // and the owner-only permissions hold from creation on. The parent must exist already, because
    // mkdir creates no missing parents. When the constructor throws, the destructor does not run,
    // and there is nothing to remove.
    explicit WorkFolder(const QString& tempDir) {
        const QString parent = tempDir.isEmpty() ? QDir::tempPath() : tempDir;
        path_ = QDir(parent).filePath(QStringLiteral("qn-yt-") + freshName());
        if (!QDir().mkdir(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            throw Error(QStringLiteral("could not create a work folder in %1").arg(parent));
    }
    ~WorkFolder() { QDir(path_).removeRecursively(); }
    // A copy would delete the folder while the other object still uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    QString file(const QString& name) const { return QDir(path_).filePath(name); }
    const QString& path() const { return path_; }

private:
    QString path_;
};

// Every run: one video, and only the YouTube extractor, which never hands the link on
// to another site's extractor.
QStringList withLink(QStringList args, const QUrl& url) {
    // Puts the link last, behind "--", so that yt-dlp cannot read it as an option. The caller's
    // options must therefore all be in `args` already; anything appended to the result would be
    // taken for another link.
    args << QStringLiteral("--no-playlist") << QStringLiteral("--use-extractors") << QStringLiteral("youtube")
         << QStringLiteral("--") << url.toString(QUrl::FullyEncoded);
    return args;
}

QString hostName(const QUrl& url) {
    QString host = url.host().toLower();
    if (host.endsWith(u'.')) host.chop(1);
    return host;
}

// The added dot keeps the match at a label boundary: "m.youtube.com" is under "youtube.com",
// "notyoutube.com" is not. Expects a host already normalised by hostName.
bool isUnder(const QString& host, const QString& domain) {
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// Throws fetchFailed unless the link may be handed to yt-dlp: http or https, no address
// the URL policy refuses, a YouTube host, and every address that host resolves to allowed.
QCoro::Task<void> admitLink(FetchGuard guard, QUrl url, CancelToken cancel) {
    if (!isWebLink(url)) throw YouTubeIngestError::fetchFailed(QStringLiteral("only http and https links can be fetched"));
    // A written address of this machine or the local network reads as the page fetch's refusal.
    if (const auto reason = guard.urlRefusal(url)) throw YouTubeIngestError::fetchFailed(URLRefusedError(*reason).message());
    // Stands before the guard's check, so a host outside YouTube is turned away without being
    // looked up.
    if (!YouTubeIngestor::isYouTubeLink(url))
        throw YouTubeIngestError::fetchFailed(QStringLiteral("only YouTube links can be fetched"));
    // Only these two error types become fetchFailed; an exception that is neither reaches the
    // caller as it was thrown.
    try {
        auto checking = guard.check(url, cancel);
        co_await std::move(checking);
    } catch (const URLRefusedError& e) {
        throw YouTubeIngestError::fetchFailed(e.message());
    } catch (const TransportError& e) {
        throw YouTubeIngestError::fetchFailed(e.message());
    }
}

// One call's runs of yt-dlp: every run reads no configuration file, starts in the
// call's private folder with a reduced environment, and makes every connection through
// the call's proxy, which connects only to addresses the guard accepted (yt-dlp turns
// links into requests to other YouTube hosts, and those are looked up and checked there).
// The proxy's address carries its secret, so it travels in the run's environment (which
// only this user can read), not on its command line (which every local user can).
struct Downloader {
    QString program;
    // Not owned. Each entry point declares the proxy before its Downloader, so the proxy outlives
    // it.
    const GuardedProxy* proxy;
    QString workFolder;
    int fetchTimeLimitMs;     // the metadata and caption runs
    int downloadTimeLimitMs;  // the audio download

    // The fixed options go in front because `args` ends with "--" and the link, after which yt-dlp
    // reads no more options. "native" keeps downloads inside yt-dlp instead of handing them to an
    // external download program.
    QStringList pinned(const QStringList& args) const {
        return QStringList{QStringLiteral("--ignore-config"), QStringLiteral("--downloader"), QStringLiteral("native")} +
               args;
    }
    // The proxy for every scheme, in the spellings yt-dlp (and what it starts) reads.
    QList<QPair<QString, QString>> proxyVariables() const {
        const QString url = proxy->url();
        QList<QPair<QString, QString>> out;
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            out.append({QString::fromLatin1(name), url});
        return out;
    }

    // A refusal by the proxy reads as the fetch guard's.
    std::optional<YouTubeIngestError> refused() const {
        // Asked only after a run has failed or left no audio file, so a refused address does not
        // spoil a run that still succeeded.
        if (const auto reason = proxy->refusal())
            return YouTubeIngestError::fetchFailed(URLRefusedError(*reason).message());
        return std::nullopt;
    }
};

QCoro::Task<YouTubeVideoMeta> runMetadata(const Downloader& yt, QUrl url, CancelToken cancel);

// A run of yt-dlp that passed its deadline and was killed: it ends the call.
class RunTimedOut : public Error {
public:
    // A type of its own lets fetchTranscriptWith tell a passed deadline, which ends the call, from
    // other failures, which it tolerates. Dividing by 1000.0 keeps fractions: 1500 ms reads as
    // "1.5 s".
    explicit RunTimedOut(int limitMs)
        : Error(QStringLiteral("yt-dlp did not finish within %1 s and was stopped").arg(limitMs / 1000.0)) {}
};

// yt-dlp's home is the call's folder: no plugin, configuration or cache of the user's.
QList<QPair<QString, QString>> privateHome(const QString& program, const QString& folder) {
    const QDir home(folder);
    QList<QPair<QString, QString>> variables{
        {QStringLiteral("HOME"), folder},
        {QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config"))},
        {QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache"))},
        {QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share"))},
    };
    // A yt-dlp that pip installed for the user finds its own packages under ~/.local.
    const QString userBase = QDir::home().filePath(QStringLiteral(".local"));
    // HOME now points the child at the work folder, so its "~/.local" is no longer the user's;
    // QDir::home() still gives the home of this process. The slash keeps a sibling such as
    // "~/.localtools/yt-dlp" from matching, while the default "~/.local/bin/yt-dlp" does.
    if (program.startsWith(userBase + QLatin1Char('/'))) variables.append({QStringLiteral("PYTHONUSERBASE"), userBase});
    return variables;
}

// Runs yt-dlp for at most `limitMs`; a non-zero exit is fetchFailed with its error
// output, the deadline RunTimedOut.
QCoro::Task<QString> runYtDlp(const Downloader& yt, QStringList args, int limitMs, CancelToken cancel) {
    ChildResult r;
    try {
        ChildSetup setup;
        setup.workingDirectory = yt.workFolder;
        setup.variables = privateHome(yt.program, yt.workFolder) + yt.proxyVariables();
        auto running = runChild(yt.program, yt.pinned(args), limitMs, cancel, setup);
        r = co_await std::move(running);
    } catch (const ChildTimeoutError&) {
        throw RunTimedOut(limitMs);
    }
    if (r.crashed || r.exitCode != 0) {
        // A refusal by the proxy takes precedence over yt-dlp's own error output, which would show
        // only the failed connection and not why it was refused.
        if (auto refusal = yt.refused()) throw *refusal;
        throw YouTubeIngestError::fetchFailed(strictUtf8(r.err).value_or(QString()).trimmed());
    }
    // Output that strictUtf8 yields nothing for becomes an empty string; parsePrintOutput then
    // falls back to the link and its default names.
    co_return strictUtf8(r.out).value_or(QString());
}

// Stands in for a failed metadata run, using the link alone. The duration stays unset, and a link
// without an ID gives the ID "unknown" and a watch link built from that word.
YouTubeVideoMeta fallbackMeta(const QString& link) {
    YouTubeVideoMeta meta;
    meta.videoID = YouTubeIngestor::extractVideoID(link).value_or(QStringLiteral("unknown"));
    meta.title = QStringLiteral("Unknown Title");
    meta.channel = QStringLiteral("Unknown Channel");
    meta.url = youtubeWatchURL(meta.videoID);
    return meta;
}

}  // namespace

YouTubeIngestError YouTubeIngestError::fetchFailed(const QString& text) {
    return YouTubeIngestError(Kind::fetchFailed, QStringLiteral("YouTube fetch failed: ") + text);
}

YouTubeIngestError YouTubeIngestError::ytdlpNotFound() {
    return YouTubeIngestError(Kind::ytdlpNotFound, QStringLiteral("yt-dlp not found. Install with: apt install yt-dlp"));
}

YouTubeIngestError YouTubeIngestError::noTranscript() {
    return YouTubeIngestError(Kind::noTranscript, QStringLiteral("No captions or audio found for this video."));
}

QStringList YouTubeIngestor::defaultSearchPaths() {
    return {QStringLiteral("/usr/local/bin/yt-dlp"), QStringLiteral("/usr/bin/yt-dlp"),
            QDir::home().filePath(QStringLiteral(".local/bin/yt-dlp"))};
}

std::optional<QString> YouTubeIngestor::findYtDlp(const QStringList& searchPaths) {
    // The conditional produces a temporary list, which the range-for keeps alive for the whole
    // loop.
    for (const QString& path : searchPaths.isEmpty() ? defaultSearchPaths() : searchPaths) {
        const QFileInfo info(path);
        // isFile rules out directories, which usually carry the execute permission too. QFileInfo
        // follows symbolic links, so a link to the program counts.
        if (info.isFile() && info.isExecutable()) return path;
    }
    return std::nullopt;
}

// The order is a contract with parsePrintOutput, which reads ID, title, channel and duration by
// their index, 0 to 3. The separators are real tab characters.
QString YouTubeIngestor::printTemplate() {
    return QStringLiteral("%(id)s\t%(title)s\t%(uploader,channel)s\t%(duration)s");
}

QStringList YouTubeIngestor::metadataArguments(const QUrl& url) {
    return withLink({QStringLiteral("--print"), printTemplate(), QStringLiteral("--skip-download")}, url);
}

YouTubeVideoMeta YouTubeIngestor::parsePrintOutput(const QString& output, const QString& originalURL) {
    // Trimming drops the line break that ends the printed line, which would otherwise stick to the
    // last field. "abc\tTalk\tAnn\t65\n" gives ID "abc", title "Talk", channel "Ann" and 65
    // seconds.
    const QStringList fields = output.trimmed().split(u'\t');
    YouTubeVideoMeta meta;
    const QString first = fields.value(0);
    meta.videoID = !first.isEmpty() ? first : extractVideoID(originalURL).value_or(QStringLiteral("unknown"));
    meta.title = fields.size() > 1 && !fields[1].isEmpty() ? fields[1] : QStringLiteral("Unknown Title");
    meta.channel = fields.size() > 2 && !fields[2].isEmpty() ? fields[2] : QStringLiteral("Unknown Channel");
    // Stays unset, rather than 0, when the field is missing or readInteger returns nothing for it.
    if (fields.size() > 3) meta.durationSeconds = readInteger(fields[3]);
    meta.url = youtubeWatchURL(meta.videoID);
    return meta;
}

std::optional<QString> YouTubeIngestor::extractVideoID(const QString& link) {
    const qsizetype at = link.indexOf(QLatin1String("v="));
    // The cut drops whatever follows the ID: "watch?v=abcdefghijk&t=5" gives "abcdefghijk".
    if (at >= 0) return leadingCharacters(link.mid(at + 2), 11);
    const QUrl url(link);
    // QUrl lowers the host's letters; the text itself must name the host in lower case.
    if (url.isValid() && url.host() == kShortLinkHost && link.contains(kShortLinkHost)) {
        // Works on the path only, so a query such as "?t=5" never gets into the ID, and skipping
        // empty parts makes a trailing slash harmless.
        const QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
        if (!parts.isEmpty()) return parts.last();
    }
    return std::nullopt;
}

// Judges the parsed host alone; a YouTube name in the path or query does not make a link qualify.
bool YouTubeIngestor::isYouTubeLink(const QUrl& url) {
    if (!isWebLink(url)) return false;
    const QString host = hostName(url);
    return isUnder(host, QStringLiteral("youtube.com")) || host == kShortLinkHost ||
           isUnder(host, QStringLiteral("youtube-nocookie.com"));
}

bool YouTubeIngestor::isVideoLink(const QUrl& url) {
    if (!isYouTubeLink(url)) return false;
    const QString host = hostName(url);
    // A bare "/" has size 1 and names no video.
    if (host == kShortLinkHost) return url.path().size() > 1;
    return isUnder(host, QStringLiteral("youtube.com")) && url.path() == QLatin1String("/watch");
}

// The static coroutine receives its own copy of the options, so a running task does not depend on
// this ingestor staying alive.
QCoro::Task<YouTubeVideoMeta> YouTubeIngestor::fetchMetadata(QUrl url, CancelToken cancel) const {
    return fetchMetadataWith(options_, std::move(url), cancel);
}

QCoro::Task<YouTubeTranscriptFetch> YouTubeIngestor::fetchTranscript(QUrl url, CancelToken cancel) const {
    return fetchTranscriptWith(options_, std::move(url), cancel);
}

namespace {

// Holds `yt` by reference across the wait, so the caller must keep the Downloader alive until the
// task ends; both callers await it in the scope that owns it. The link goes along so that parsing
// can take the ID from it when yt-dlp prints none.
QCoro::Task<YouTubeVideoMeta> runMetadata(const Downloader& yt, QUrl url, CancelToken cancel) {
    auto running = runYtDlp(yt, YouTubeIngestor::metadataArguments(url), yt.fetchTimeLimitMs, cancel);
    const QString out = co_await std::move(running);
    co_return YouTubeIngestor::parsePrintOutput(out, url.toString(QUrl::FullyEncoded));
}

}  // namespace

QCoro::Task<YouTubeVideoMeta> YouTubeIngestor::fetchMetadataWith(Options options, QUrl url, CancelToken cancel) {
    // Looked up first, so a missing program is reported before any host is resolved.
    const auto program = findYtDlp(options.searchPaths);
    if (!program) throw YouTubeIngestError::ytdlpNotFound();
    auto admitting = admitLink(options.guard, url, cancel);
    co_await std::move(admitting);
    // Created only after the link was admitted, so a refused link leaves nothing on disk. The
    // order of these locals matters: they are destroyed in reverse, the proxy before the folder.
    const WorkFolder work(options.tempDir);
    const GuardedProxy proxy(options.guard);
    const Downloader yt{*program, &proxy, work.path(), options.fetchTimeLimitMs, options.downloadTimeLimitMs};
    try {
        auto running = runMetadata(yt, url, cancel);
        co_return co_await std::move(running);
    } catch (const RunTimedOut& e) {
        // RunTimedOut is private to this source, so it must be turned into the public error before
        // it leaves.
        throw YouTubeIngestError::fetchFailed(e.message());
    }
}

QCoro::Task<YouTubeTranscriptFetch> YouTubeIngestor::fetchTranscriptWith(Options options, QUrl url, CancelToken cancel) {
    const auto program = findYtDlp(options.searchPaths);
    if (!program) throw YouTubeIngestError::ytdlpNotFound();
    auto admitting = admitLink(options.guard, url, cancel);
    co_await std::move(admitting);
    const QString link = url.toString(QUrl::FullyEncoded);
    const WorkFolder work(options.tempDir);
    const GuardedProxy proxy(options.guard);
    const Downloader yt{*program, &proxy, work.path(), options.fetchTimeLimitMs, options.downloadTimeLimitMs};

    YouTubeVideoMeta meta;
    // The two named handlers must stay ahead of the catch-all, which would otherwise swallow a
    // cancellation or a deadline and let the next run start. The same holds for the two later
    // runs.
    try {
        auto running = runMetadata(yt, url, cancel);
        meta = co_await std::move(running);
    } catch (const CancelledError&) {
        throw;
    } catch (const RunTimedOut& e) {
        throw YouTubeIngestError::fetchFailed(e.message());
    } catch (...) {
        // Captions or audio may still be had without metadata, so the call goes on.
        meta = fallbackMeta(link);
    }

    const QString captionBase = work.file(freshName());
    // yt-dlp appends the language and the format to the output name. Changing "en" or "vtt" here
    // therefore means changing the ".en.vtt" name opened after the run as well.
    const QStringList captionArgs = withLink(
        {QStringLiteral("--write-auto-sub"), QStringLiteral("--sub-lang"), QStringLiteral("en"),
         QStringLiteral("--skip-download"), QStringLiteral("--sub-format"), QStringLiteral("vtt"),
         QStringLiteral("-o"), captionBase},
        url);
    try {
        auto running = runYtDlp(yt, captionArgs, yt.fetchTimeLimitMs, cancel);
        co_await std::move(running);
    } catch (const CancelledError&) {
        throw;
    } catch (const RunTimedOut& e) {
        throw YouTubeIngestError::fetchFailed(e.message());
    } catch (...) {
        // Only the caption file decides.
    }
    QFile captions(captionBase + QStringLiteral(".en.vtt"));
    if (captions.open(QIODevice::ReadOnly)) {
        const auto text = strictUtf8(captions.readAll());
        captions.close();
        // Text that is blank or that strictUtf8 yields nothing for counts as no captions and leads
        // to the audio run. A file with text but without cues is still returned, with empty
        // segments and plainText.
        if (text && !text->trimmed().isEmpty()) {
            YouTubeTranscriptFetch result;
            result.kind = YouTubeTranscriptFetch::Kind::captions;
            result.meta = meta;
            result.transcript.meta = meta;
            result.transcript.segments = parseVTT(*text);
            result.transcript.vttText = *text;
            QStringList texts;
            for (const YouTubeSegment& s : result.transcript.segments) texts << s.text;
            result.transcript.plainText = texts.join(u' ');
            co_return result;
        }
    }

    const QString audioBase = work.file(freshName());
    // The extension is left to yt-dlp because the downloaded file may have another format before
    // it is converted; the converted one ends in ".wav", the name checked below.
    const QStringList audioArgs =
        withLink({QStringLiteral("-x"), QStringLiteral("--audio-format"), QStringLiteral("wav"), QStringLiteral("-o"),
                  audioBase + QStringLiteral(".%(ext)s")},
                 url);
    try {
        auto running = runYtDlp(yt, audioArgs, yt.downloadTimeLimitMs, cancel);
        co_await std::move(running);
    } catch (const CancelledError&) {
        throw;
    } catch (const RunTimedOut& e) {
        throw YouTubeIngestError::fetchFailed(e.message());
    } catch (...) {
        // A failed download leaves no audio file: the check below reports it.
    }
    QFile audio(audioBase + QStringLiteral(".wav"));
    if (!audio.exists()) {
        // Nothing came because an address was refused: that is the answer.
        if (auto refusal = yt.refused()) throw *refusal;
        throw YouTubeIngestError::noTranscript();
    }
    // Hand the file over outside the work folder, readable by this user only.
    const QString parent = options.tempDir.isEmpty() ? QDir::tempPath() : options.tempDir;
    // Lies beside the work folder and not in it, so it survives the cleanup. The fresh name
    // matters because QFile::rename does not overwrite an existing file.
    const QString handed = QDir(parent).filePath(QStringLiteral("qn-yt-") + freshName() + QStringLiteral(".wav"));
    // Narrowed before the move, while the private folder still shields the file.
    audio.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A file that could not be moved goes away with the work folder, so no path is returned for
    // it.
    if (!audio.rename(handed)) throw YouTubeIngestError::noTranscript();
    YouTubeTranscriptFetch result;
    result.kind = YouTubeTranscriptFetch::Kind::audioOnly;
    result.audioPath = handed;
    result.meta = meta;
    co_return result;
}

QString vttTimeToMMSS(const QString& time) {
    const qsizetype dot = time.indexOf(u'.');
    // Fractions are cut off, not rounded: "00:01:05.999" gives "1:05".
    const QString rest = dot >= 0 ? time.left(dot) : time;
    const QStringList parts = rest.split(u':');
    // A part that is not a number counts as 0.
    auto num = [](const QString& p) { return readInteger(p).value_or(0); };
    if (parts.size() == 2)
        return QString::asprintf("%lld:%02lld", static_cast<long long>(num(parts[0])), static_cast<long long>(num(parts[1])));
    if (parts.size() == 3) {
        // Hours are folded into the minutes, which may thus exceed 59: "01:02:03.000" gives 1 * 60
        // + 2 = 62, so "62:03".
        const qint64 minutes = num(parts[0]) * 60 + num(parts[1]);
        return QString::asprintf("%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(num(parts[2])));
    }
    // Goes back whole, fraction included: "5.2" has one part and stays "5.2".
    return time;
}

// Collects cues in one pass, then drops repeats in a second. Both nested loops advance the same
// index, so the outer one resumes right after the blank line that closed a cue. Lines outside a
// cue that lack the arrow, such as the header or cue numbers, are passed over.
QList<YouTubeSegment> parseVTT(const QString& vtt) {
    // Needs at least one character between the brackets: "<c>hi</c>" becomes "hi", while "<>"
    // stays.
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    const QString arrow = QStringLiteral(" --> ");
    const QStringList lines = vtt.split(u'\n');
    QList<YouTubeSegment> cues;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString line = text::trimSpacesAndTabs(lines[i]);
        ++i;
        const qsizetype first = line.indexOf(arrow);
        if (first < 0) continue;
        const QString start = text::trimSpacesAndTabs(line.left(first));
        QString end = line.mid(first + arrow.size());
        const qsizetype second = end.indexOf(arrow);
        if (second >= 0) end = end.left(second);
        // Cue settings may follow the end time: "00:00:02.000 align:start" is cut to
        // "00:00:02.000".
        const qsizetype space = end.indexOf(u' ');
        if (space >= 0) end = end.left(space);
        QStringList texts;
        while (i < lines.size()) {
            const QString textLine = text::trimSpacesAndTabs(lines[i]);
            ++i;
            if (textLine.isEmpty()) break;
            QString stripped = textLine;
            stripped.remove(tag);
            // A line made only of tags is empty by now and would add a stray space to the joined
            // text.
            if (!stripped.isEmpty()) texts << stripped;
        }
        const QString joined = texts.join(u' ');
        if (!joined.isEmpty()) cues << YouTubeSegment{vttTimeToMMSS(start), vttTimeToMMSS(end), joined};
    }
    QList<YouTubeSegment> kept;
    // Compares with the last cue kept, so only neighbours collapse: texts a, a, b, a give a, b, a.
    // The first cue of a repeated group keeps its own times; its end is not extended.
    for (const YouTubeSegment& s : cues)
        if (kept.isEmpty() || kept.last().text != s.text) kept << s;
    return kept;
}

}  // namespace qn
