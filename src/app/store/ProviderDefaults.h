#pragma once

#include <QString>

#include "app/runner/DefaultModel.h"
#include "config/Creds.h"

namespace qn {

// Whether a provider id may be offered in a model picker: the cloud providers need
// their key, "litellm" the custom key, "custom" the custom base address and the
// "custom_endpoint_model" user default, "ollama" the "local_ai_enabled" user default,
// "mlx-local" that default and `localReady`. A key counts when present and not blank
// after trimming spaces and tabs. Ids are compared exactly; any other id is
// unavailable.
bool providerIsAvailable(const QString& provider, const Creds& creds, bool localReady);

// The colour that marks a provider, sRGB components in [0, 1], fully opaque.
struct ProviderTint {
    double red;
    double green;
    double blue;
    friend bool operator==(const ProviderTint&, const ProviderTint&) = default;
};
ProviderTint providerTint(const QString& provider);

}  // namespace qn
