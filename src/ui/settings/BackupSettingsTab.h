#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include "ui/settings/BackupRules.h"
#include "ui/settings/SettingsServices.h"
#include "ui/settings/SettingsWidgets.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qn {
class AppStore;
}

namespace qn::ui {

class BackupRun;

// The "Backup" tab: the S3 settings (stored in the keychain only by "Save" and "Back up
// now"; keychain reads and writes off the main thread) and the backup of the database
// and blobs through the application's BackupRun, with progress, outcome and the time
// of the last complete backup. "Save" is disabled while bucket, region or a key is
// empty; a failed write shows "Error: ..." instead of "Saved".
class BackupSettingsTab : public QWidget {
    Q_OBJECT
public:
    // `run`: the backup runner (default: BackupRun::shared()).
    BackupSettingsTab(AppStore& store, SettingsServices services, QWidget* parent = nullptr, BackupRun* run = nullptr);

    QCoro::Task<void> load();
    QCoro::Task<bool> save();
    QCoro::Task<void> startBackup();

    BackupRules::Form form() const;

Q_SIGNALS:
    void loadFinished(bool ok);
    void saveFinished(bool ok);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildBucketSection(QWidget* content);
    QWidget* buildEndpointSection(QWidget* content);
    QWidget* buildCredentialsSection(QWidget* content);
    QWidget* buildBackupSection(QWidget* content);
    void connectForm();
    void setForm(const BackupRules::Form& form);
    void refresh();

    AppStore& store_;
    SettingsServices services_;
    BackupRun* run_ = nullptr;
    bool saving_ = false;
    bool starting_ = false;

    QLineEdit* bucket_ = nullptr;
    QLineEdit* region_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QLineEdit* endpoint_ = nullptr;
    QLabel* endpointNote_ = nullptr;
    QCheckBox* pathStyle_ = nullptr;
    QCheckBox* https_ = nullptr;
    QLineEdit* accessKey_ = nullptr;
    QLineEdit* secretKey_ = nullptr;
    SaveRow saveRow_{};
    QLabel* lastBackup_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* backUp_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace qn::ui
