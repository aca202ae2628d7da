#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "spells/ModelID.h"

namespace qn {

// What a prompt asks for: an answer shown without calling the model, or a send with an
// optional model for that one request.
struct SlashParseResult {
    enum class Kind { utility, send };

    Kind kind = Kind::send;
    QString text;                    // the answer (utility) or the text to send
    std::optional<ModelID> override;  // send only

    static SlashParseResult utility(QString answer) { return {Kind::utility, std::move(answer), std::nullopt}; }
    static SlashParseResult send(QString text, std::optional<ModelID> override = std::nullopt) {
        return {Kind::send, std::move(text), std::move(override)};
    }
    friend bool operator==(const SlashParseResult&, const SlashParseResult&) = default;
};

// Reads the slash command of a trimmed prompt. "/model" answers with the current model
// (asked of `currentModel` only then); a model alias ("/claude", "/grok", "/gpt",
// "/openai", "/gemini", "/custom", "/local", "/ollama") followed by a message sends the
// whole text, command included, with the alias's model, and alone answers with its usage.
// Anything else is sent as typed. The command word ends at the first space (U+0020) and
// is compared in lower case. "/custom" uses the "custom_endpoint_model" user default,
// read at every call.
SlashParseResult parseSlashCommand(const QString& text, const std::function<ModelID()>& currentModel);

}  // namespace qn
