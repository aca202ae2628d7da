/*
 * Chooses and configures the backend for a model from its provider name and the user's
 * credentials. Anthropic is handled first and needs only a key; any other provider goes through
 * its preset, which supplies the base address, the key and the feature flags copied into the
 * config. Each check throws before a backend is built, so a returned backend has had its required
 * settings found, though not tried out.
 */
#include "agent/providers/BackendFactory.h"

#include "agent/providers/ProviderPresets.h"
#include "agent/providers/AnthropicBackend.h"
#include "agent/providers/OpenAICompatibleBackend.h"
#include "config/Providers.h"

namespace qn {

BackendFactory::Error::Error(Kind kind, QString provider, QString hint, const QString& message)
    : qn::Error(message), kind_(kind), provider_(std::move(provider)), hint_(std::move(hint)) {}

BackendFactory::Error BackendFactory::Error::unknownProvider(const QString& provider) {
    return Error(Kind::unknownProvider, provider, QString(), QStringLiteral("Unknown LLM provider: ") + provider);
}

BackendFactory::Error BackendFactory::Error::missingCredentials(const QString& provider, const QString& hint) {
    // The hint is passed twice, once as the stored hint and once as the message of the exception.
    return Error(Kind::missingCredentials, provider, hint, hint);
}

std::shared_ptr<InferenceBackend> BackendFactory::backend(const ModelID& model, const Creds& creds) {
    if (model.provider == provider::anthropic) {
        // An empty key counts as no key.
        if (creds.anthropicAPIKey && !creds.anthropicAPIKey->isEmpty()) {
            // The Anthropic backend takes the model from each call's spell.
            return std::make_shared<AnthropicBackend>(*creds.anthropicAPIKey);
        }
        throw Error::missingCredentials(
            provider::anthropic,
            QStringLiteral("No Anthropic API key configured. Add it in Settings \u2192 API Keys."));
    }

    // The preset is null for a provider not in the table, so it has to be tested before it is
    // dereferenced below.
    const ProviderPreset* preset = ProviderPresets::preset(model.provider);
    if (!preset) throw Error::unknownProvider(model.provider);

    // The address is required even where the key is optional, so this check stands apart from the
    // key check and has no exception for the custom provider.
    const std::optional<QUrl> baseURL = ProviderPresets::resolveBaseURL(*preset, creds);
    if (!baseURL) throw Error::missingCredentials(preset->id, preset->missingCredsHint);

    // The user's own endpoint is often a local server that takes no key: with its address
    // and no key it runs, and the backend sends no Authorization header.
    const std::optional<QString> key = preset->key(creds);
    const bool keyOptional = preset->id == provider::custom;
    if (preset->authScheme != OpenAICompatibleAuthScheme::none && !keyOptional && (!key || key->isEmpty())) {
        throw Error::missingCredentials(preset->id, preset->missingCredsHint);
    }

    OpenAICompatibleConfig config;
    config.baseURL = *baseURL;
    // May hold no key here, either because the scheme is none or because the provider is the
    // custom one.
    config.apiKey = key;
    config.authScheme = preset->authScheme;
    config.supportsTools = preset->supportsTools;
    config.supportsStreaming = preset->supportsStreaming;
    config.providerLabel = preset->id;
    config.usesMaxCompletionTokens = preset->usesMaxCompletionTokens;
    // The model name is fixed at construction here, so a backend made for one model must not be
    // reused for another.
    return std::make_shared<OpenAICompatibleBackend>(std::move(config), model.name);
}

}  // namespace qn
