#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qn {

// One row of `folders`. The root folder is the row whose isRoot is true.
struct FolderRecord {
    QString id;
    std::optional<QString> parentID;
    QString name;
    std::optional<QString> icon;
    bool isRoot = false;
    bool isPrivate = false;
    std::optional<QString> defaultSpellName;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const FolderRecord&) const = default;
};

}  // namespace qn
