#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "backup/S3Backup.h"
#include "ui/settings/SettingsServices.h"

namespace qn {
class AppStore;
}

namespace qn::ui {

// One S3 backup at a time for the whole application. It outlives the settings window:
// a Backup tab opened again shows the run in progress (or its outcome) and cannot start
// a second one. Lives on the main thread.
class BackupRun : public QObject {
    Q_OBJECT
public:
    // The application's run (made on first use, owned by the application object).
    static BackupRun& shared();

    explicit BackupRun(QObject* parent = nullptr);

    bool isRunning() const { return running_; }
    // The fraction done while uploading; none hides the bar.
    std::optional<double> progress() const { return progress_; }
    // The last status or outcome line; none before the first run.
    std::optional<QString> status() const { return status_; }
    // The first failure's text after a run with failures; empty otherwise.
    QString failureDetail() const { return failureDetail_; }

    // Reads the stored S3 settings (off the main thread) and backs the store's notebook
    // up with them: "Save S3 settings first" when none are stored. A successful run (no
    // failures) stores its time in "last_s3_backup". Returns false, doing nothing, while
    // a run is under way.
    bool start(SettingsServices services, AppStore& store);

Q_SIGNALS:
    void changed();
    // A run uploaded and ended (not sent when it found no settings).
    void finished(const qn::BackupResult& result);
    // A start ended, whatever the outcome.
    void ended();

private:
    QCoro::Task<void> run(SettingsServices services, QPointer<AppStore> store);
    void setState(bool running, std::optional<double> progress, std::optional<QString> status);

    bool running_ = false;
    std::optional<double> progress_;
    std::optional<QString> status_;
    QString failureDetail_;
};

}  // namespace qn::ui
