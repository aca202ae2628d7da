#pragma once

#include <QWidget>

#include "app/update/UpdateInfo.h"

class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace qn {
class UpdateChecker;
}

namespace qn::ui {

// The thin green row across the top of the main window that offers a newer version:
// "Orvex Razi <version> is available", the release notes on one line, "Download →"
// (opens the download page in the browser) and a close button that dismisses that
// version for good.
class UpdateBannerView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 36;

    UpdateBannerView(const UpdateInfo& update, UpdateChecker& updater, QWidget* parent = nullptr);

    const UpdateInfo& update() const { return update_; }
    QPushButton* downloadButton() const { return download_; }
    QToolButton* closeButton() const { return close_; }

    // Opens `url` in the default browser when it is an http or https address; returns
    // whether it was handed on.
    static bool openDownload(const QUrl& url);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addReleaseNotes(QHBoxLayout* row);
    QToolButton* buildDismissButton(UpdateChecker& updater);

    UpdateInfo update_;
    QPushButton* download_;
    QToolButton* close_;
};

}  // namespace qn::ui
