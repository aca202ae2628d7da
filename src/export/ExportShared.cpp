/*
 * Looks up block metadata and shapes it into values the export formats share, together with folder
 * names and the set of files to write. meta() is the base: metaOr(), videoID() and multiStop() go
 * through it, so a block without metadata behaves like one that lacks the key. Values come back
 * unescaped, except where directionsAddress() applies the caller's transform.
 */
#include "export/ExportShared.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>

#include "core/Files.h"
#include "core/NumberText.h"

namespace qn::exportdetail {

std::optional<QString> meta(const Block& block, const QString& key) {
    if (!block.metadata) return std::nullopt;
    const auto it = block.metadata->constFind(key);
    if (it == block.metadata->constEnd()) return std::nullopt;
    return *it;
}

QString metaOr(const Block& block, const QString& key, const QString& fallback) {
    return meta(block, key).value_or(fallback);
}

std::optional<QString> videoID(const Block& block) {
    for (const char* key : {"video_id", "videoID"}) {
        const auto value = meta(block, QString::fromLatin1(key));
        // An empty "video_id" counts as missing, so the search goes on to "videoID".
        if (value && !value->isEmpty()) return value;
    }
    return std::nullopt;
}

namespace {

// The stop index of a key "stop_<i>_address" with <i> written as plain decimal digits.
std::optional<qint64> stopIndex(const QString& key) {
    static const QString prefix = QStringLiteral("stop_");
    static const QString suffix = QStringLiteral("_address");
    if (!key.startsWith(prefix) || !key.endsWith(suffix)) return std::nullopt;
    // "stop_12_address" has 15 characters, less 5 and 8 leaves "12". In "stop_address" the two
    // parts share an underscore: the length is -1, mid() returns "address" and the digit check
    // refuses it.
    const QString digits = key.mid(prefix.size(), key.size() - prefix.size() - suffix.size());
    // Refusing leading zeros leaves one spelling per index, so "stop_01_address" can't compete
    // with "stop_1_address".
    if (digits.isEmpty() || (digits.size() > 1 && digits[0] == u'0')) return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    // Digits too large for qint64 clear `ok` and the key is ignored.
    const qint64 value = digits.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

std::optional<MultiStop> multiStop(const Block& block) {
    const auto countText = meta(block, QStringLiteral("stop_count"));
    if (!countText) return std::nullopt;
    const auto count = readInteger(*countText);
    if (!count) return std::nullopt;
    MultiStop out;
    out.count = *count;
    // The keys present, not every index up to the count: a stored count may be huge.
    std::map<qint64, QString> stops;
    if (block.metadata) {
        for (auto it = block.metadata->constBegin(); it != block.metadata->constEnd(); ++it) {
            const auto index = stopIndex(it.key());
            // Indexes count from 0, so a count of 3 takes stops 0 to 2. The map sorts by number,
            // which puts stop 10 after stop 2, where sorting the keys as text would not.
            if (index && *index < out.count) stops.emplace(*index, it.value());
        }
    }
    for (const auto& [index, address] : stops) out.addresses << address;
    return out;
}

QString directionsAddress(const Block& block, QString (*transform)(const QString&)) {
    const auto coord = [&](const char* key) { return transform(metaOr(block, QString::fromLatin1(key), QString())); };
    return QString::fromLatin1(kDirectionsPage) + QStringLiteral("?saddr=") + coord("origin_lat") + u',' +
           coord("origin_lon") + QStringLiteral("&daddr=") + coord("dest_lat") + u',' + coord("dest_lon") +
           QStringLiteral("&dirflg=d");
}

QString folderName(const QString& folderID, const QList<FolderRecord>& folders, const QString& bundleName) {
    const auto it = std::find_if(folders.begin(), folders.end(), [&](const FolderRecord& f) { return f.id == folderID; });
    if (it == folders.end() || it->isRoot) return bundleName;
    return it->name;
}

AtomicFileSet exportFiles(const QString& directory) {
    // Exports are the user's documents: made with the user's own umask.
    return AtomicFileSet(directory, userFilePermissions(), AtomicFileSet::Folders::userUmask);
}

}  // namespace qn::exportdetail
