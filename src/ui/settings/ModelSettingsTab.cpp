/*
 * Fills a combo box with the models the user can choose as default and passes a choice on to the
 * store. rebuild() makes the list anew from the known credentials, the saved custom model and the
 * store's current default. It runs at construction, on each showing and on two change signals, so
 * it must be repeatable and must not look like a choice by the user.
 */
#include "ui/settings/ModelSettingsTab.h"

#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "agent/providers/AllowedModels.h"
#include "core/SettingsKeys.h"
#include "app/runner/DefaultModel.h"
#include "app/store/AppNotifier.h"
#include "app/store/AppStore.h"
#include "app/store/ProviderDefaults.h"
#include "ui/Theme.h"
#include "ui/settings/ModelTable.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

ModelSettingsTab::ModelSettingsTab(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(20), px(20), px(20), px(20));
    layout->setSpacing(px(8));
    auto* section = new SettingsSection(QString(), this);
    auto* label = new QLabel(QStringLiteral("Default model"), section);
    picker_ = new QComboBox(section);
    picker_->setObjectName(QStringLiteral("defaultModelPicker"));
    label->setBuddy(picker_);
    section->addRow(label);
    section->addRow(picker_);
    section->addFooter(captionLabel(
        QStringLiteral("Used when no per-card or per-folder spell overrides the model. Only providers you've set up are "
                       "shown \u2014 add an API key, or your own model server as the custom endpoint, in Settings \u2192 "
                       "API Keys to see more options here.\n\nA model server on your own computer, set as the custom "
                       "endpoint, works offline (travel, no-wifi, in transit) and keeps content on-device. Local "
                       "models are notably less capable than cloud models, so best when offline access or privacy "
                       "matters more than top-tier quality."),
        Tone::secondary, TextStyle::caption, section));
    layout->addWidget(section);
    layout->addStretch(1);

    // activated() is sent for a user's choice and not for setCurrentIndex(), so rebuild() cannot
    // write the default back. A tag that is no model ID is ignored.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QString tag = picker_->itemData(index).toString();
        if (const std::optional<ModelID> model = ModelID::fromQualified(tag)) store_.setDefaultModel(*model);
    });
    connect(&store_, &AppStore::modelRevisionChanged, this, &ModelSettingsTab::rebuild);
    connect(&AppNotifier::instance(), &AppNotifier::mcpReloadNeeded, this, &ModelSettingsTab::rebuild);
    rebuild();
}

void ModelSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows the credentials known so far without waiting; the background load leads to another
    // rebuild if it changes them.
    rebuild();
    store_.loadCredsInBackground();
}

void ModelSettingsTab::rebuild() {
    const Creds creds = store_.knownCreds();
    const bool localReady = false;  // the table holds no local models
    const QString customModel = QSettings().value(settingskeys::customEndpointModel).toString();
    const QList<ModelTable::Group> kept = ModelTable::filtered(
        ModelTable::groups(customModel, creds.customBaseURL),
        [&](const QString& provider) { return providerIsAvailable(provider, creds, localReady); },
        [](const QString& qualified) { return modelIsAllowed(qualified); });
    const QString current = store_.resolveModel(std::nullopt, std::nullopt).qualified();

    // Clearing and filling the box moves its current index; blocked until the function returns, so
    // listeners do not see these steps.
    const QSignalBlocker block(picker_);
    picker_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(picker_->model());
    int selected = -1;
    for (const ModelTable::Group& g : kept) {
        picker_->addItem(g.title);
        if (model) {
            QStandardItem* title = model->item(picker_->count() - 1);
            // Group titles are ordinary rows of the combo box, so they are made impossible to
            // pick. The other flags stay as they are.
            title->setFlags(title->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            QFont f = title->font();
            f.setBold(true);
            title->setFont(f);
        }
        for (const ModelTable::Entry& e : g.entries) {
            picker_->addItem(e.display, e.qualified);
            // Rows count the titles too: with one group of three models, the title is row 0 and
            // the second model row 2.
            if (e.qualified == current) selected = picker_->count() - 1;
        }
    }
    // The current default may be filtered out, for instance when its provider has no key. It is
    // then added under its qualified name, so the picker still shows what is in use. After this
    // step selected is a real row: the default was either found above or added here.
    if (const std::optional<QString> extra = ModelTable::extraEntry(kept, current)) {
        picker_->addItem(*extra, *extra);
        selected = picker_->count() - 1;
    }
    picker_->setCurrentIndex(selected);
}

}  // namespace qn::ui
