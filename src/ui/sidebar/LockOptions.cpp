/*
 * Builds the list of models a card can be locked to by filtering the model options by provider, in
 * their order, and reads the stored custom model.
 */
#include "ui/sidebar/LockOptions.h"

#include <QSettings>

#include "app/store/ProviderDefaults.h"
#include "core/SettingsKeys.h"

namespace qn::ui::sidebar {

QList<ModelOption> availableLockOptions(const Creds& creds, const std::optional<QString>& customModel) {
    QList<ModelOption> out;
    for (const ModelOption& option : allModelOptions(creds, false, customModel)) {
        if (providerIsAvailable(option.providerID, creds, false)) out.append(option);
    }
    return out;
}

std::optional<QString> storedCustomEndpointModel() {
    const QVariant value = QSettings().value(settingskeys::customEndpointModel);
    // An unset key gives no value; a stored empty text still counts as one.
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

}  // namespace qn::ui::sidebar
