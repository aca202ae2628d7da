#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace qn::ui {

// Waits for an operation a view started (a store call, most often) and hands its outcome
// to `finished`: none when it succeeded, else the failure's text. `finished` is not
// called when `owner` is gone by then. Start the operation in its own statement and
// pass the task in.
using ActionFinished = std::function<void(std::optional<QString> failure)>;
QCoro::Task<void> runStoreAction(QObject* owner, QCoro::Task<void> task, ActionFinished finished);

}  // namespace qn::ui
