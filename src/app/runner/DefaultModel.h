#pragma once

#include <QString>
#include <optional>

#include "config/Creds.h"
#include "spells/ModelID.h"

namespace qn {

// Whether the text holds anything other than spaces and tabs.
bool isNotBlank(const QString& text);

// Whether a stored credential counts: present and not blank.
bool credentialIsSet(const std::optional<QString>& value);

// The model the custom endpoint serves, exactly as stored in the
// "custom_endpoint_model" user default, when the custom base address is set and that
// default is not blank; otherwise nothing.
std::optional<QString> customEndpointModel(const Creds& creds);

// The default model for the stored keys, the first that applies (a key counts when it
// is present and not blank after trimming spaces and tabs): Anthropic
// "anthropic/claude-haiku-4-5-20251001", OpenAI "openai/gpt-4o-mini", xAI "xai/grok-4",
// Google "google-openai/gemini-2.5-flash", OpenRouter "openrouter/openai/gpt-4o-mini",
// a custom base address with a non-blank "custom_endpoint_model" user default
// "custom/<that model as stored>"; otherwise the Anthropic default. Never fails.
ModelID pickDefaultModelID(const Creds& creds);

}  // namespace qn
