#pragma once

#include <QString>
#include <memory>

#include "agent/turns/InferenceBackend.h"
#include "config/Creds.h"
#include "core/Error.h"
#include "spells/ModelID.h"

namespace qn {

// The only place where backends are made: provider "anthropic" gives the Anthropic
// Messages backend, every other provider one of the OpenAI-compatible presets.
class BackendFactory {
public:
    BackendFactory() = delete;

    // Why a backend could not be made; the message is the text shown to the user.
    class Error : public qn::Error {
    public:
        enum class Kind { unknownProvider, missingCredentials };

        // "Unknown LLM provider: <provider>".
        static Error unknownProvider(const QString& provider);
        // The hint alone.
        static Error missingCredentials(const QString& provider, const QString& hint);

        Kind kind() const noexcept { return kind_; }
        const QString& provider() const noexcept { return provider_; }
        // Empty for unknownProvider.
        const QString& hint() const noexcept { return hint_; }

        friend bool operator==(const Error& a, const Error& b) {
            return a.kind_ == b.kind_ && a.provider_ == b.provider_ && a.hint_ == b.hint_;
        }

    private:
        Error(Kind kind, QString provider, QString hint, const QString& message);
        Kind kind_;
        QString provider_;
        QString hint_;
    };

    // A new backend for `model` with the key (and, for "litellm" and "custom", the base
    // address) from `creds`. Throws BackendFactory::Error. Does no input or output: a
    // wrong key or a stopped server shows only when the backend is first used.
    static std::shared_ptr<InferenceBackend> backend(const ModelID& model, const Creds& creds);
};

}  // namespace qn
