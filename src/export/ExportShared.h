#pragma once

// Helpers shared by the HTML and Markdown halves of the exporter.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "blocks/Block.h"
#include "core/Files.h"
#include "store/FolderRecord.h"

namespace qn::exportdetail {

inline constexpr auto kWatchPage = "https://www.youtube.com/watch";
inline constexpr auto kDirectionsPage = "https://maps.google.com/";

// A metadata value, or nothing when the block has no such key.
std::optional<QString> meta(const Block& block, const QString& key);
// A metadata value, or `fallback` when the key is missing.
QString metaOr(const Block& block, const QString& key, const QString& fallback);

// The video id of a transcript block: "video_id" (what the ingest writes), else
// "videoID"; nothing when neither is present and non-empty.
std::optional<QString> videoID(const Block& block);

// The multi-stop form of a map block: its stop count (as a whole number) and the
// addresses of the stops that have one, in stop order.
struct MultiStop {
    qint64 count = 0;
    QStringList addresses;
};
std::optional<MultiStop> multiStop(const Block& block);

// The "?saddr=...&daddr=...&dirflg=d" directions address of a route block; each
// coordinate passes through `transform` (escaping for HTML).
QString directionsAddress(const Block& block, QString (*transform)(const QString&));

// The folder name a card is listed under: its folder's name, or `bundleName` for the
// root folder and for a folder that is not in the list.
QString folderName(const QString& folderID, const QList<FolderRecord>& folders, const QString& bundleName);

// "Untitled" for the empty title.
inline QString titleOrUntitled(const QString& title) {
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

// The files of one export into `directory` (made with its parents, with the user's umask,
// when missing), written as one: see AtomicFileSet. Throws qn::Error when the folder
// cannot be made.
AtomicFileSet exportFiles(const QString& directory);

}  // namespace qn::exportdetail
