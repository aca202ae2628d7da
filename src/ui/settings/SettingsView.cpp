/*
 * Assembles the settings tabs into one fixed-size page view with its own row of picker buttons.
 * Each tab goes through the local add(), which gives the page and its button the same index; that
 * shared number lets a click select the page and a page change check the button. Tags are kept as
 * data on the hidden tab bar, where tabTag() and tabIndex() look them up. Destroying the view
 * posts the MCP reload notice.
 */
#include "ui/settings/SettingsView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QTabBar>
#include <QToolButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/store/AppNotifier.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/settings/APIKeysSettingsTab.h"
#include "ui/settings/BackupSettingsTab.h"
#include "ui/settings/ModelSettingsTab.h"
#include "ui/settings/PrivacySettingsTab.h"
#include "ui/settings/StorageSettingsTab.h"
#include "ui/settings/TranscriptionSettingsTab.h"

namespace qn::ui {

namespace {

// Used for both the fixed size and sizeHint(), so the two agree.
constexpr double kSidePoints = 520;

}  // namespace

SettingsView::SettingsView(AppStore& store, Options options, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsView"));
    setFixedSize(px(kSidePoints), px(kSidePoints));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(8), px(8), px(8), px(8));
    // Seven tabs do not fit a tab bar 520 points wide: a row of symbol-over-title buttons
    // picks the page instead, and the tab widget's own bar stays hidden.
    auto* picker = new QHBoxLayout;
    picker->setSpacing(px(2));
    picker->addStretch(1);
    layout->addLayout(picker);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->tabBar()->hide();
    layout->addWidget(tabs_);
    picker->addStretch(1);

    // The options live only until the constructor ends, so a tab that needs the services later
    // must keep its own copy, as StorageSettingsTab does.
    const SettingsServices& services = options.services;
    // The tab must not be null, as it is used at once. It may come without a parent, since
    // addTab() takes it over.
    auto add = [this, picker, group](QWidget* tab, const QString& title, Symbol symbol, const QString& tag) {
        tab->setObjectName(tag + QStringLiteral("Tab"));
        const int index = tabs_->addTab(tab, icon(symbol), title);
        tabs_->tabBar()->setTabData(index, tag);
        auto* button = new QToolButton(this);
        button->setObjectName(tag + QStringLiteral("TabButton"));
        button->setText(title);
        button->setIcon(icon(symbol));
        button->setIconSize(QSize(px(20), px(20)));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFont(styleFont(TextStyle::subheadline));
        button->setMinimumWidth(px(60));
        group->addButton(button, index);
        // Inserts before the closing stretch, which keeps the buttons centred and in order: with
        // the two stretches alone the count is 2 and the first button goes to position 1, the next
        // to position 2.
        picker->insertWidget(picker->count() - 1, button);
    };
    add(new APIKeysSettingsTab(store, services), QStringLiteral("API Keys"), Symbol::key, QStringLiteral("api"));
    add(new ModelSettingsTab(store), QStringLiteral("Model"), Symbol::cpu, QStringLiteral("model"));
    add(new TranscriptionSettingsTab(store), QStringLiteral("Transcription"), Symbol::waveform,
        QStringLiteral("transcription"));
    add(new StorageSettingsTab(services), QStringLiteral("Storage"), Symbol::internaldrive, QStringLiteral("storage"));
    add(new BackupSettingsTab(store, services), QStringLiteral("Backup"), Symbol::icloudAndArrowUp,
        QStringLiteral("backup"));
    add(new PrivacySettingsTab, QStringLiteral("Privacy"), Symbol::handRaised, QStringLiteral("privacy"));
    if (options.servers) {
        add(options.servers(store, nullptr), QStringLiteral("Servers"), Symbol::serverRack, QStringLiteral("servers"));
    }
    // The two connections do not loop: idClicked comes from clicks, not from setChecked(). The
    // second one keeps the buttons right when code changes the page through tabs().
    connect(group, &QButtonGroup::idClicked, tabs_, &QTabWidget::setCurrentIndex);
    connect(tabs_, &QTabWidget::currentChanged, this, [group](int index) {
        if (QAbstractButton* b = group->button(index)) b->setChecked(true);
    });
    tabs_->setCurrentIndex(0);
    // Adding the first tab already made index 0 current, before currentChanged was connected, so
    // the first button must be checked here.
    if (QAbstractButton* first = group->button(0)) first->setChecked(true);
}

// Runs before QWidget's destructor deletes the children, so the tabs still exist when the notice
// is posted.
SettingsView::~SettingsView() { AppNotifier::postMcpReloadNeeded(); }

QString SettingsView::tabTag(int index) const { return tabs_->tabBar()->tabData(index).toString(); }

int SettingsView::tabIndex(const QString& tag) const {
    for (int i = 0; i < tabs_->count(); ++i) {
        if (tabTag(i) == tag) return i;
    }
    return -1;
}

QSize SettingsView::sizeHint() const { return QSize(px(kSidePoints), px(kSidePoints)); }

}  // namespace qn::ui
