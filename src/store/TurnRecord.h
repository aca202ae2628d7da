#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qn {

// One row of `turns`: one message of a thread, ordered by createdAt.
struct TurnRecord {
    QString id{};
    QString threadID{};
    QString role{};  // "assistant" marks the model's turns
    QString body{};
    std::optional<QString> toolCallID{};
    std::optional<QString> toolCallsJSON{};
    std::optional<QString> runID{};
    std::optional<QString> modelID{};
    QDateTime createdAt{};
};

}  // namespace qn
