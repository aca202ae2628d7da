#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/Error.h"

namespace qn {

// One row of `threads`: the conversation of one card or of one folder.
struct ThreadRecord {
    QString id;
    std::optional<QString> cardID;
    std::optional<QString> folderID;
    std::optional<QString> title;
    QDateTime createdAt;
    QDateTime updatedAt;

    // A row as read from the table (not checked).
    ThreadRecord() = default;
    // A new thread: exactly one of cardID and folderID must be given; anything else is a
    // programming error and throws qn::Error.
    ThreadRecord(QString idArg, std::optional<QString> cardIDArg, std::optional<QString> folderIDArg,
                 std::optional<QString> titleArg, QDateTime createdAtArg, QDateTime updatedAtArg)
        : id(std::move(idArg)),
          cardID(std::move(cardIDArg)),
          folderID(std::move(folderIDArg)),
          title(std::move(titleArg)),
          createdAt(std::move(createdAtArg)),
          updatedAt(std::move(updatedAtArg)) {
        if (this->cardID.has_value() == this->folderID.has_value()) {
            throw Error(QStringLiteral("A conversation belongs to exactly one card or one folder."));
        }
    }
};

}  // namespace qn
