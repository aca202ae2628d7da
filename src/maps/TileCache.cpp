/*
 * Serves map tiles from disk, or downloads and stores them when no readable file exists. tile()
 * checks the indices, tries the file, fetches on a miss, and writes the bytes only after they have
 * decoded. File work runs through inBackground() on copied values. There is no index in memory:
 * the path alone identifies a tile.
 */
#include "maps/TileCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include "core/Background.h"
#include "core/Files.h"
#include "maps/MapHttp.h"

namespace qn {

namespace {

constexpr qint64 kMaxTileBytes = 4 * 1024 * 1024;

// Gives each template its own folder, so tiles of different servers never mix after the setting
// changes. The hash also makes a valid folder name of any template.
QString folderOf(const QString& tileTemplate) {
    return QString::fromLatin1(
        QCryptographicHash::hash(tileTemplate.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

std::optional<QImage> decode(const QByteArray& bytes) {
    QImage image;
    if (bytes.isEmpty() || !image.loadFromData(bytes)) return std::nullopt;
    return image;
}

}  // namespace

TileCache::TileCache(MapSettings settings, QString directory)
    : settings_(std::move(settings)), directory_(std::move(directory)) {}

QString TileCache::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/orvex-note/tiles");
}

QString TileCache::pathFor(int z, long long x, long long y) const {
    return QStringLiteral("%1/%2/%3/%4/%5.tile")
        .arg(directory_, folderOf(settings_.tileTemplate))
        .arg(z)
        .arg(x)
        .arg(y);
}

QCoro::Task<std::optional<QImage>> TileCache::tile(int z, long long x, long long y, CancelToken cancel) const {
    if (settings_.tileTemplate.isEmpty() || z < 0 || z > 22) co_return std::nullopt;
    const long long n = 1LL << z;
    // Zoom z has 2^z tiles each way: at zoom 2, 0 to 3 are valid. Columns are not wrapped here.
    if (x < 0 || y < 0 || x >= n || y >= n) co_return std::nullopt;
    const QString path = pathFor(z, x, y);

    auto read = [path]() -> std::optional<QImage> {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        // The same limit bounds the download, so a stored tile is read whole. A file that does not
        // decode counts as a miss and is replaced.
        return decode(f.read(kMaxTileBytes));
    };
    auto readTask = inBackground(std::move(read));
    if (auto cached = co_await std::move(readTask)) co_return cached;
    // A tile found on disk is returned even after a cancel; only the download is held back.
    cancel.throwIfCancelled();

    MapHttpReply reply;
    try {
        auto get = mapHttpGet(QUrl(tileUrl(settings_.tileTemplate, z, x, y)), settings_.userAgent,
                              settings_.requestTimeoutMs, kMaxTileBytes, cancel);
        reply = co_await std::move(get);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (reply.status != 200) co_return std::nullopt;
    std::optional<QImage> image = decode(reply.body);
    if (!image) co_return std::nullopt;

    // Kept for the next time; a failed write only means a fetch then.
    auto write = [path, bytes = reply.body] {
        try {
            writeFileAtomically(path, bytes);
        } catch (const std::exception&) {
        }
    };
    auto writeTask = inBackground(std::move(write));
    // The tile is handed over once the write has ended, whether it worked or not.
    co_await std::move(writeTask);
    co_return image;
}

}  // namespace qn
