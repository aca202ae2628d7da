/*
 * Awaits a task and passes its outcome to a callback, turning a std::exception into text and
 * watching the owner across the wait.
 */
#include "ui/StoreAction.h"

#include <QObject>
#include <QPointer>

#include "core/Error.h"

namespace qn::ui {

QCoro::Task<void> runStoreAction(QObject* owner, QCoro::Task<void> task, ActionFinished finished) {
    QPointer<QObject> alive(owner);
    std::optional<QString> failure;
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (alive) finished(std::move(failure));
}

}  // namespace qn::ui
