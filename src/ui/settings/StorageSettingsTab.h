#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include "ui/settings/SettingsServices.h"

class QPushButton;

namespace qn::ui {

class MiddleElidedLabel;

// The "Storage" tab: the data directory (one line, elided in the middle) with "Show in
// File Manager", and "Reset Onboarding", which only writes "onboarding_complete" =
// false (the onboarding shows at the next start). The directory is worked out off the
// main thread (reading it may create it) each time the tab shows and at each press.
class StorageSettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit StorageSettingsTab(SettingsServices services, QWidget* parent = nullptr);

    MiddleElidedLabel* pathLabel() const { return path_; }

Q_SIGNALS:
    // The path shown was read afresh.
    void pathShown(const QString& path);
    // The directory was handed to the file manager.
    void folderOpened(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> showPath();
    QCoro::Task<void> openFolder();

    SettingsServices services_;
    MiddleElidedLabel* path_ = nullptr;
    QPushButton* open_ = nullptr;
};

}  // namespace qn::ui
