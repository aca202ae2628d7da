#pragma once

#include <QWidget>

class QComboBox;

namespace qn {
class AppStore;
}

namespace qn::ui {

// The "Model" tab: one picker of the notebook's default model (the root spell tier's
// model). Entries from ModelTable over the store's credentials as last loaded, the
// allowed-model list and "custom_endpoint_model"; the current value is
// AppStore::resolveModel() with no card or folder. A pick calls
// AppStore::setDefaultModel(). Rebuilt when the tab shows, on "mcpReloadNeeded" and
// when the store's model revision changes (a load of changed keys raises it); each
// showing also starts a credential load.
class ModelSettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit ModelSettingsTab(AppStore& store, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    // Rebuilds the entries and the selection.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppStore& store_;
    QComboBox* picker_ = nullptr;
};

}  // namespace qn::ui
