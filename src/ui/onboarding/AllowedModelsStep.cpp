/*
 * Builds the scrolling setup page where models are ticked by provider and a default is picked. The
 * choices live in OnboardingState: ticks and picks are written to it, and its signals bring the
 * widgets back in line. A verification change goes through rebuildGroups(), which ends in sync();
 * a change of the allowed set goes to sync() alone. While sync() runs, syncing_ keeps the widgets'
 * own signals from writing back.
 */
#include "ui/onboarding/AllowedModelsStep.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>

#include "ui/Dot.h"
#include "ui/TerminalPalette.h"
#include "ui/Theme.h"
#include "ui/onboarding/OnboardingLook.h"
#include "ui/MenuText.h"

namespace qn::ui {

AllowedModelsStep::AllowedModelsStep(OnboardingState& state, QWidget* parent) : QScrollArea(parent), state_(state) {
    setObjectName(QStringLiteral("allowedModelsStep"));
    QVBoxLayout* column = stepColumn(this, QStringLiteral("Which models do you want to use?"),
                                     QStringLiteral("Detected \u2014 confirmed working. Uncheck any you don't want surfaced in "
                                              "pickers. Pick a default at the bottom."), 12);
    QWidget* content = column->parentWidget();

    // Stays empty here, but holds the groups' place above the divider, so boxes added at any later
    // time land there.
    groupsColumn_ = new QVBoxLayout;
    groupsColumn_->setSpacing(px(12));
    column->addLayout(groupsColumn_);

    auto* divider = new QWidget(content);
    divider->setFixedHeight(1);
    setBackground(divider, color(ColorRole::separator, palette()));
    column->addWidget(divider);

    notice_ = new QLabel(QStringLiteral("Allow at least one model to continue."), content);
    notice_->setObjectName(QStringLiteral("nothingAllowed"));
    notice_->setFont(styleFont(TextStyle::caption));
    QPalette orange = notice_->palette();
    orange.setColor(QPalette::WindowText, onboardingOrange());
    notice_->setPalette(orange);
    column->addWidget(notice_);

    // With no confirmed key (offline, or every check refused) there is nothing to allow,
    // and Continue stays off: say how to go on.
    noModels_ = new QLabel(QStringLiteral("No key could be confirmed, so there are no models to allow yet — "
                                          "perhaps this computer is offline. Press Esc to finish the setup without "
                                          "one; add keys or a custom endpoint (a local model server needs no key) "
                                          "later in Settings → API Keys."),
                           content);
    noModels_->setObjectName(QStringLiteral("noModelsHint"));
    noModels_->setFont(styleFont(TextStyle::caption));
    noModels_->setWordWrap(true);
    column->addWidget(noModels_);

    defaultRow_ = new QWidget(content);
    auto* row = new QHBoxLayout(defaultRow_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Default:"), defaultRow_);
    label->setFont(styleFont(TextStyle::body, QFont::Bold));
    row->addWidget(label);
    picker_ = new QComboBox(defaultRow_);
    picker_->setObjectName(QStringLiteral("defaultPicker"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(picker_);
    row->addStretch(1);
    column->addWidget(defaultRow_);
    column->addStretch(1);
    // Has to come before the first rebuildGroups(), which takes widget() as the parent of its
    // boxes.
    setWidget(content);

    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the picker is empty or has no current item; that is not a choice to
        // store.
        if (syncing_ || index < 0) return;
        state_.setPickedDefault(picker_->itemData(index).toString());
    });
    connect(&state_, &OnboardingState::verificationChanged, this, &AllowedModelsStep::rebuildGroups);
    connect(&state_, &OnboardingState::allowedChanged, this, &AllowedModelsStep::sync);
    // Needed even when there are no groups yet: the empty list equals the empty shownGroups_, and
    // the call still reaches sync(), which sets what is visible.
    rebuildGroups();
}

void AllowedModelsStep::rebuildGroups() {
    const QList<AllowedGroup> groups = state_.allowedModelGroups();
    QStringList ids;
    for (const AllowedGroup& g : groups) ids.append(g.providerID);
    // Only the provider ids and their order decide. With the same list the boxes stay as they are
    // and just their ticks, the picker and the notices are refreshed.
    if (ids == shownGroups_) {
        sync();
        return;
    }
    shownGroups_ = ids;
    for (QWidget* w : groups_) {
        // deleteLater() leaves the box alive until control is back in the event loop, so it is
        // hidden and taken out of the layout now; otherwise old and new boxes would show together.
        w->hide();
        groupsColumn_->removeWidget(w);
        w->deleteLater();
    }
    groups_.clear();
    for (const AllowedGroup& g : groups) {
        auto* box = new RoundedBox(widget());
        box->setObjectName(QStringLiteral("group-") + g.providerID);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(px(8), px(8), px(8), px(8));
        column->setSpacing(px(6));
        auto* header = new QHBoxLayout;
        header->setSpacing(px(8));
        header->addWidget(new Dot(providerTintColor(g.providerID), 7, box));
        auto* title = new QLabel(g.title, box);
        title->setFont(styleFont(TextStyle::body, QFont::Bold));
        header->addWidget(title);
        header->addWidget(symbolLabel(Symbol::checkmark, 9, color(ColorRole::green, palette()), box));
        header->addStretch(1);
        column->addLayout(header);
        for (const AllowedModel& m : g.models) {
            auto* tick = new QCheckBox(menuText(m.display), box);
            tick->setObjectName(QStringLiteral("tick-") + m.qualified);
            tick->setFont(styleFont(TextStyle::caption));
            // sync() finds its way from a checkbox back to its model through this property.
            tick->setProperty("qualified", m.qualified);
            // The id is captured by value, because m belongs to the local list and is gone when
            // the box is toggled.
            connect(tick, &QCheckBox::toggled, this, [this, q = m.qualified](bool on) {
                if (!syncing_) state_.setTicked(q, on);
            });
            auto* indent = new QHBoxLayout;
            indent->setContentsMargins(px(14), 0, 0, 0);
            indent->addWidget(tick);
            column->addLayout(indent);
        }
        groupsColumn_->addWidget(box);
        groups_.append(box);
    }
    sync();
}

void AllowedModelsStep::sync() {
    // setChecked() and the picker calls below emit the same signals as a user's click. Without the
    // flag, filling the picker would store its first item as the default before the real one is
    // selected.
    syncing_ = true;
    for (QWidget* g : groups_) {
        for (QCheckBox* tick : g->findChildren<QCheckBox*>()) {
            tick->setChecked(state_.isTicked(tick->property("qualified").toString()));
        }
    }
    const QStringList items = state_.defaultPickerItems();
    QStringList shown;
    for (int i = 0; i < picker_->count(); ++i) shown.append(picker_->itemData(i).toString());
    // The items are replaced only when the ids or their order differ, so an unrelated tick change
    // leaves the picker's list alone.
    if (shown != items) {
        picker_->clear();
        for (const QString& id : items) picker_->addItem(state_.displayName(id), id);
    }
    // Done even when the items are unchanged, since the default may have moved among them. A
    // default that is not in the list gives -1 from findData(), which leaves nothing selected.
    picker_->setCurrentIndex(picker_->findData(state_.pickedDefault()));
    const bool none = state_.allowedSet().isEmpty();
    // The two hints have separate conditions: with groups shown but nothing allowed, only this one
    // appears; with no groups and nothing allowed, both do. The default row needs at least one
    // allowed model.
    notice_->setVisible(none);
    noModels_->setVisible(groups_.isEmpty());
    defaultRow_->setVisible(!none);
    syncing_ = false;
}

}  // namespace qn::ui
