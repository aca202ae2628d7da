/*
 * Runs an S3 backup as a coroutine and publishes its state to whatever view listens. start() marks
 * the run as busy, then run() reads the stored settings on a worker thread, hands them to the
 * store's upload and records the outcome. State changes go through setState(), whose changed()
 * signal tells views to read the getters again.
 */
#include "ui/settings/BackupRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QSettings>

#include "core/Background.h"
#include "core/SettingsKeys.h"
#include "core/Error.h"
#include "app/store/AppStore.h"
#include "ui/settings/BackupRules.h"

namespace qn::ui {

BackupRun& BackupRun::shared() {
    static QPointer<BackupRun> instance;
    if (!instance) instance = new BackupRun(QCoreApplication::instance());
    return *instance;
}

BackupRun::BackupRun(QObject* parent) : QObject(parent) {}

void BackupRun::setState(bool running, std::optional<double> progress, std::optional<QString> status) {
    running_ = running;
    progress_ = progress;
    status_ = std::move(status);
    Q_EMIT changed();
}

bool BackupRun::start(SettingsServices services, AppStore& store) {
    if (running_) return false;
    // Cleared before setState(), because listeners of changed() read failureDetail() at once.
    failureDetail_.clear();
    setState(true, std::nullopt, status_);
    run(std::move(services), QPointer<AppStore>(&store));
    return true;
}

QCoro::Task<void> BackupRun::run(SettingsServices services, QPointer<AppStore> store) {
    // The run or the store may be destroyed during a co_await, so both are held as QPointer and
    // checked after it.
    QPointer<BackupRun> self(this);
    std::optional<S3Config> config;
    try {
        auto read = [load = services.loadS3Config] { return load(); };
        auto task = inBackground(std::move(read));
        config = co_await std::move(task);
    } catch (const std::exception& e) {
        if (self) {
            setState(false, std::nullopt, QStringLiteral("Error: ") + errorText(e));
            Q_EMIT ended();
        }
        co_return;
    }
    if (!self) co_return;
    if (!store) {
        setState(false, std::nullopt, QStringLiteral("Error: the notebook is closed."));
        Q_EMIT ended();
        co_return;
    }
    if (!config) {
        setState(false, std::nullopt, QStringLiteral("Save S3 settings first"));
        Q_EMIT ended();
        co_return;
    }
    setState(true, 0.0, QStringLiteral("Starting\u2026"));
    BackupProgress onProgress = [self](double fraction, const QString& message) {
        if (self) self->setState(true, fraction, message);
    };
    auto task = store->backUpToS3(*config, onProgress);
    const BackupResult result = co_await std::move(task);
    if (!self) co_return;
    if (result.errors == 0) {
        // Milliseconds become seconds, so 1700000000500 is stored as 1700000000.5. This and
        // failureDetail_ are set before setState(), so a view refreshed by changed() shows them.
        QSettings().setValue(settingskeys::lastS3Backup,
                             static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    } else {
        failureDetail_ = result.firstError;
    }
    setState(false, std::nullopt, BackupRules::outcome(result));
    Q_EMIT finished(result);
    Q_EMIT ended();
}

}  // namespace qn::ui
