#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

#include "agent/turns/ToolCallRequest.h"

namespace qn {

// One line of a conversation as the dialog pane shows it. Tool results are never lines.
struct DialogMessage {
    enum class Role { user, assistant };

    // A user line: the id of its stored turn; an assistant line added while streaming:
    // a new UUID text; a line rebuilt from the database: the turn's id.
    QString id;
    Role role = Role::user;
    // The text shown; grows while the answer streams.
    QString content;
    // The qualified id ("provider/name") of the model that answered; none for user lines.
    std::optional<QString> modelID;
    // The tool calls of an assistant line; none when there are none.
    std::optional<QList<ToolCallRequest>> toolCalls;
    // The model's reasoning text, when the provider sends one.
    std::optional<QString> reasoning;

    DialogMessage() = default;
    DialogMessage(QString idArg, Role roleArg, QString contentArg)
        : id(std::move(idArg)), role(roleArg), content(std::move(contentArg)) {}

    friend bool operator==(const DialogMessage&, const DialogMessage&) = default;
};

}  // namespace qn

Q_DECLARE_METATYPE(qn::DialogMessage)
