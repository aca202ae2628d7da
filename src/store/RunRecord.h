#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qn {

// One row of `runs`: one request to the model.
struct RunRecord {
    QString id{};
    std::optional<QString> threadID{};
    QString status{};  // "running", then "finished" or "error"
    std::optional<QString> model{};
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadInputTokens = 0;
    qint64 cacheCreationInputTokens = 0;
    std::optional<double> costUSD{};
    std::optional<QString> errorMessage{};
    QDateTime createdAt{};
    QDateTime updatedAt{};
};

}  // namespace qn
