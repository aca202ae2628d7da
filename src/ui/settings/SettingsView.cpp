#include "ui/settings/SettingsView.h"

#include <QTabBar>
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

constexpr double kSidePoints = 520;

}  // namespace

SettingsView::SettingsView(AppStore& store, Options options, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsView"));
    setFixedSize(px(kSidePoints), px(kSidePoints));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(8), px(8), px(8), px(8));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(false);
    tabs_->setUsesScrollButtons(false);
    layout->addWidget(tabs_);

    const SettingsServices& services = options.services;
    auto add = [this](QWidget* tab, const QString& title, Symbol symbol, const QString& tag) {
        tab->setObjectName(tag + QStringLiteral("Tab"));
        const int index = tabs_->addTab(tab, icon(symbol), title);
        tabs_->tabBar()->setTabData(index, tag);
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
    tabs_->setCurrentIndex(0);
}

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
