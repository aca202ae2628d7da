/*
 * Decides from saved settings, credentials and the provider table whether a provider can be
 * offered, and which colour marks it.
 */
#include "app/store/ProviderDefaults.h"
#include "core/SettingsKeys.h"
#include "config/Providers.h"

#include <QSettings>

namespace qn {

bool providerIsAvailable(const QString& provider, const Creds& creds, bool localReady) {
    QSettings settings;
    const bool localEnabled = settings.value(settingskeys::localAIEnabled, false).toBool();
    // The local providers are settled before the table lookup, so they never reach the key check.
    if (provider == provider::mlxLocal) return localReady && localEnabled;
    if (provider == provider::ollama) return localEnabled;
    // The custom endpoint needs the model it serves; the others need their key.
    if (provider == provider::custom) return customEndpointModel(creds).has_value();
    const ProviderInfo* known = Providers::find(provider);
    return known && known->key && credentialIsSet(known->keyIn(creds));
}

ProviderTint providerTint(const QString& provider) {
    const ProviderInfo* known = Providers::find(provider);
    if (known && known->tint) return {known->tint->red, known->tint->green, known->tint->blue};
    // Neutral grey for an unknown id or an entry without a tint.
    return {0.70, 0.70, 0.70};
}

}  // namespace qn
