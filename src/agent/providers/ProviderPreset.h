#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "agent/providers/OpenAICompatibleConfig.h"
#include "config/Creds.h"

namespace qn {

// One OpenAI-compatible provider the backend factory can build a backend for.
struct ProviderPreset {
    using CredsAccessor = std::optional<QString> (*)(const Creds&);

    QString id;                          // the provider of a ModelID
    QString displayName;                 // for people
    std::optional<QUrl> defaultBaseURL;  // absent when the user supplies the address
    OpenAICompatibleAuthScheme authScheme = OpenAICompatibleAuthScheme::bearer;
    bool supportsTools = true;
    bool supportsStreaming = true;
    bool usesMaxCompletionTokens = false;
    CredsAccessor credsAccessor = nullptr;  // picks the preset's key; safe on any thread
    QString missingCredsHint;               // shown when the key or address is missing

    // The key as the preset reads it from `creds` (absent when it takes none).
    std::optional<QString> key(const Creds& creds) const {
        return credsAccessor ? credsAccessor(creds) : std::nullopt;
    }
};

}  // namespace qn
