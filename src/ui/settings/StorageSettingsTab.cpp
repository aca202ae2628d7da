/*
 * Shows the data directory, opens it in the file manager and resets the onboarding flag. Showing
 * the tab and pressing the button each start a coroutine that reads the path in the background,
 * then updates the label and emits a signal. The tab can be deleted during that wait, so both
 * coroutines check a QPointer before they touch a member again.
 */
#include "ui/settings/StorageSettingsTab.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include "core/Background.h"
#include "core/SettingsKeys.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

StorageSettingsTab::StorageSettingsTab(SettingsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(20), px(20), px(20), px(20));
    layout->setSpacing(px(16));

    auto* dataSection = new SettingsSection(QStringLiteral("Data directory"), this);
    auto* row = new QHBoxLayout;
    path_ = new MiddleElidedLabel(dataSection);
    path_->setObjectName(QStringLiteral("dataDirectoryPath"));
    path_->setFont(monospacedFont(TextStyle::caption));
    setTone(path_, Tone::secondary);
    open_ = new QPushButton(QStringLiteral("Show in File Manager"), dataSection);
    open_->setObjectName(QStringLiteral("showInFileManager"));
    open_->setFont(styleFont(TextStyle::subheadline));
    // The path takes all the width the button leaves and elides itself to fit.
    row->addWidget(path_, 1);
    row->addWidget(open_);
    dataSection->addRow(row);
    layout->addWidget(dataSection);

    auto* onboarding = new SettingsSection(QStringLiteral("Onboarding"), this);
    auto* reset = new QPushButton(QStringLiteral("Reset Onboarding"), onboarding);
    reset->setObjectName(QStringLiteral("resetOnboarding"));
    setTone(reset, Tone::red);
    QPalette p = reset->palette();
    // setTone() sets the WindowText and Text roles, but a button's caption is drawn with
    // ButtonText, so that role is set as well.
    p.setColor(QPalette::ButtonText, toneColor(Tone::red, palette()));
    reset->setPalette(p);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset);
    resetRow->addStretch(1);
    onboarding->addRow(resetRow);
    layout->addWidget(onboarding);
    layout->addStretch(1);

    connect(open_, &QPushButton::clicked, this, [this] { openFolder(); });
    connect(reset, &QPushButton::clicked, this, [] { QSettings().setValue(settingskeys::onboardingComplete, false); });
}

void StorageSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The returned task is not awaited: the coroutine runs to its first wait and finishes later by
    // itself.
    showPath();
}

QCoro::Task<void> StorageSettingsTab::showPath() {
    QPointer<StorageSettingsTab> self(this);
    // The function is copied into the closure so that the background work does not reach into the
    // tab, which may be gone by then.
    auto read = [dataDir = services_.dataDir] { return dataDir(); };
    auto task = inBackground(std::move(read));
    const QString path = co_await std::move(task);
    if (!self) co_return;
    path_->setFullText(path);
    Q_EMIT pathShown(path);
}

QCoro::Task<void> StorageSettingsTab::openFolder() {
    QPointer<StorageSettingsTab> self(this);
    auto read = [dataDir = services_.dataDir] { return dataDir(); };
    auto task = inBackground(std::move(read));
    // The path is read again instead of taken from the label, which may still be empty or out of
    // date.
    const QString path = co_await std::move(task);
    // Past this point `this` is known to exist; without the check, path_ and services_ could be
    // read from a deleted tab.
    if (!self) co_return;
    path_->setFullText(path);
    services_.openURL(QUrl::fromLocalFile(path));
    Q_EMIT folderOpened(path);
}

}  // namespace qn::ui
