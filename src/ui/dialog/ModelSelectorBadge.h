#pragma once

#include <QPointer>
#include <QPushButton>

#include "spells/ModelID.h"
#include "ui/ModelOptions.h"
#include "ui/Popover.h"

namespace qn {
class AgentRunner;
class AppStore;
}  // namespace qn

namespace qn::ui {



// The input row's badge: the provider of the runner's effective model as a tinted dot
// and short name. A click opens the model picker; a pick pins the model on the runner's
// card or folder through the store.
class ModelSelectorBadge : public QPushButton {
    Q_OBJECT
public:
    ModelSelectorBadge(AppStore& store, QWidget* parent = nullptr);

    void setRunner(AgentRunner* runner);
    AgentRunner* runner() const;
    QString shortName() const { return shortName_; }
    QColor tint() const { return tint_; }

    // Opens the picker (what a click does); the open popover, if any.
    void openPicker();
    Popover* picker() const { return picker_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QWidget* unavailableBanner(const ModelID& effective, QWidget* parent);
    QPushButton* optionRow(const ModelOption& option, bool isCurrent, const ModelID& effective, QWidget* parent);
    QWidget* buildPickerContent();
    QWidget* buildPickerHeader(QWidget* parent);
    QList<ModelOption> pickerOptions(const Creds& creds) const;
    QWidget* buildNoProvidersNote(QWidget* parent);
    QWidget* buildOptionList(const QList<ModelOption>& options, const ModelID& effective, QWidget* parent);
    void pick(const ModelOption& option);

    AppStore& store_;
    QPointer<AgentRunner> runner_;
    QString shortName_;
    QColor tint_;
    QPointer<Popover> picker_;
    // No on-device runtime is probed, so local readiness stays false.
    bool localReady_ = false;
};

}  // namespace qn::ui
