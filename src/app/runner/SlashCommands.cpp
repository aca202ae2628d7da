/*
 * Sorts a typed line into a message to send or a notice to show. The word after a leading slash is
 * looked up first as the model query, then as a model alias; an alias with a message attaches its
 * model to the send, and a line that matches neither goes out as ordinary text.
 */
#include "app/runner/SlashCommands.h"

#include <QSettings>

#include "app/runner/DefaultModel.h"
#include "core/SettingsKeys.h"
#include "config/Providers.h"

namespace qn {

namespace {

// Expects the word already in lower case, since the comparisons are case-sensitive; nothing means
// the word is no alias.
std::optional<ModelID> aliasModel(const QString& word) {
    if (word == QLatin1String("claude")) return ModelID(provider::anthropic, QStringLiteral("claude-opus-4-7"));
    if (word == QLatin1String("grok")) return ModelID(provider::xai, QStringLiteral("grok-4"));
    if (word == QLatin1String("gpt") || word == QLatin1String("openai")) {
        return ModelID(provider::openai, QStringLiteral("gpt-5"));
    }
    if (word == QLatin1String("gemini")) return ModelID(provider::googleOpenAI, QStringLiteral("gemini-2.5-pro"));
    if (word == QLatin1String("custom")) {
        // Read on each call, so a changed setting applies to the next command.
        const QString stored = QSettings().value(settingskeys::customEndpointModel).toString();
        return ModelID(provider::custom, stored.isEmpty() ? QStringLiteral("default") : stored);
    }
    if (word == QLatin1String("local")) {
        return ModelID(provider::mlxLocal, QStringLiteral("mlx-community/Qwen2.5-7B-Instruct-4bit"));
    }
    if (word == QLatin1String("ollama")) return ModelID(provider::ollama, QStringLiteral("qwen2.5:7b"));
    return std::nullopt;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    // For all-blank text start has reached end, so this yields an empty string.
    return text.mid(start, end - start);
}

}  // namespace

SlashParseResult parseSlashCommand(const QString& text, const std::function<ModelID()>& currentModel) {
    if (!text.startsWith(QLatin1Char('/'))) return SlashParseResult::send(text);
    const qsizetype space = text.indexOf(QLatin1Char(' '), 1);
    // For "/GPT hi" space is 4, so three characters from index 1 give "gpt".
    const QString word = (space < 0 ? text.mid(1) : text.mid(1, space - 1)).toLower();
    const QString rest = space < 0 ? QString() : trimSpacesAndTabs(text.mid(space + 1));

    if (word == QLatin1String("model")) {
        return SlashParseResult::utility(QStringLiteral("Current model: ") + currentModel().qualified());
    }
    if (std::optional<ModelID> model = aliasModel(word)) {
        // The rest serves only this check; the send below passes the whole line, slash word
        // included.
        if (rest.isEmpty()) return SlashParseResult::utility(QStringLiteral("Usage: /") + word + QStringLiteral(" <your message>"));
        return SlashParseResult::send(text, std::move(model));
    }
    // An unknown word, as in a path like "/usr/bin", is not an error.
    return SlashParseResult::send(text);
}

}  // namespace qn
