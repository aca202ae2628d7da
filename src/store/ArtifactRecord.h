#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qn {

// One row of `artifacts`: the stored file behind a media block.
struct ArtifactRecord {
    QString id;
    QString cardID;
    QString kind;
    QString filename;
    QString blobPath;  // path of the blob file holding the bytes
    QString mimeType;
    qint64 sizeBytes = 0;
    QString sha256;  // lower-case hexadecimal
    std::optional<QString> sourceArtifactID;
    std::optional<double> durationS;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> textCache;
    std::optional<QString> metadataJSON;
    QDateTime createdAt;
    std::optional<QDateTime> deletedAt;
};

}  // namespace qn
