#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "agent/providers/OpenAICompatibleConfig.h"
#include "config/Creds.h"

namespace qn {

// One OpenAI-compatible provider the backend factory can build a backend for.
struct ProviderPreset {
    QString id;                          // the provider of a ModelID
    QString displayName;                 // for people
    std::optional<QUrl> defaultBaseURL;  // absent when the user supplies the address
    OpenAICompatibleAuthScheme authScheme = OpenAICompatibleAuthScheme::bearer;
    bool supportsTools = true;
    bool supportsStreaming = true;
    bool usesMaxCompletionTokens = false;
    std::optional<QString> Creds::* keyField = nullptr;  // where the preset's key is kept; none for local servers
    QString missingCredsHint;               // shown when the key or address is missing

    // The key as the preset reads it from `creds` (absent when it takes none).
    std::optional<QString> key(const Creds& creds) const {
        return keyField ? creds.*keyField : std::nullopt;
    }
};

}  // namespace qn
