#pragma once

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/onboarding/OnboardingState.h"

namespace qn::ui {

// Step 3 of the first-run flow: the models of the verified providers, each with a
// tick, and the default model among the ticked ones. With no verified provider it says
// how to go on (Esc; keys or a custom endpoint later in the settings).
class AllowedModelsStep : public QScrollArea {
    Q_OBJECT
public:
    explicit AllowedModelsStep(OnboardingState& state, QWidget* parent = nullptr);

    QComboBox* defaultPicker() const { return picker_; }

private:
    void rebuildGroups();
    void sync();

    OnboardingState& state_;
    QVBoxLayout* groupsColumn_ = nullptr;
    QList<QWidget*> groups_;
    QStringList shownGroups_;
    QWidget* defaultRow_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* noModels_ = nullptr;
    bool syncing_ = false;
};

}  // namespace qn::ui
