#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <optional>

#include "core/Cancel.h"
#include "maps/MapSettings.h"

namespace qn {

// XYZ raster tiles of the settings' tile server, kept on disk: a tile once fetched is
// read from the cache folder afterwards and never asked for again. Each tile server
// (tile template) has a folder of its own. Disk reads and writes run on the global
// thread pool; the fetch runs on the calling thread, whose event loop must run.
class TileCache {
public:
    explicit TileCache(MapSettings settings, QString directory = defaultDirectory());

    // "<user cache folder>/tiles".
    static QString defaultDirectory();

    // The tile (z, x, y) as an image, or nothing when the template is empty, the
    // coordinates lie outside the zoom level, or the tile can be neither read nor
    // fetched (no connection, an error status, bytes that are no image). Throws only
    // CancelledError.
    QCoro::Task<std::optional<QImage>> tile(int z, long long x, long long y, CancelToken cancel = {}) const;

    // Where the tile's bytes are kept.
    QString pathFor(int z, long long x, long long y) const;

    const MapSettings& settings() const { return settings_; }

private:
    MapSettings settings_;
    QString directory_;
};

}  // namespace qn
