/*
 * Pure rules behind the prompt field: completing slash commands, keeping and walking the prompt
 * history, and wording notices. clampedSlashSelection counts the rows of matchingSlashCommands for
 * the same input, so a selection is judged against the list that input produces. recordPrompt
 * builds the newest-first list that HistoryWalk indexes, so up goes to higher indices and down
 * comes back towards the unsent draft.
 */
#include "ui/dialog/PromptInputRules.h"

namespace qn::ui {

const QList<SlashCommand>& slashCommandCatalog() {
    static const QList<SlashCommand> catalog = {
        {QStringLiteral("claude"), QStringLiteral("Send via Anthropic / Claude"), QStringLiteral("anthropic")},
        {QStringLiteral("grok"), QStringLiteral("Send via xAI / Grok"), QStringLiteral("xai")},
        {QStringLiteral("gpt"), QStringLiteral("Send via OpenAI / GPT"), QStringLiteral("openai")},
        {QStringLiteral("openai"), QStringLiteral("Send via OpenAI"), QStringLiteral("openai")},
        {QStringLiteral("gemini"), QStringLiteral("Send via Google Gemini"), QStringLiteral("google-openai")},
        {QStringLiteral("custom"), QStringLiteral("Send via your custom endpoint"), QStringLiteral("custom")},
        {QStringLiteral("model"), QStringLiteral("Show the current model"), QString()},
    };
    return catalog;
}

bool showsSlashAutocomplete(const QString& input) {
    return input.startsWith(QLatin1Char('/')) && !input.contains(QLatin1Char(' ')) &&
           !input.contains(QLatin1Char('\n'));
}

QList<SlashCommand> matchingSlashCommands(const QString& input) {
    // The first character is dropped without a look at it, so the input should begin with "/".
    // "/g" leaves "g", which matches grok, gpt and gemini.
    const QString typed = input.mid(1).toLower();
    if (typed.isEmpty()) return slashCommandCatalog();
    QList<SlashCommand> out;
    for (const SlashCommand& c : slashCommandCatalog())
        if (c.name.startsWith(typed)) out.append(c);
    return out;
}

int clampedSlashSelection(const QString& input, int selection) {
    if (!input.startsWith(QLatin1Char('/'))) return 0;
    const int count = int(matchingSlashCommands(input).size());
    // With 3 rows, selection 5 becomes 2. With no rows it becomes 0 rather than -1, so the list
    // must still be checked for being empty before the result is used as an index.
    if (selection >= count) return std::max(count - 1, 0);
    return selection;
}

QStringList recordPrompt(const QStringList& history, const QString& text) {
    QStringList out = history;
    // Only the newest entry is compared, so sending a, b, a keeps all three.
    if (out.isEmpty() || out.first() != text) out.prepend(text);
    while (out.size() > promptHistoryLimit) out.removeLast();
    return out;
}

bool HistoryWalk::up(const QStringList& history, QString& input) {
    if (history.isEmpty()) return false;
    if (index < 0 && input.contains(QLatin1Char('\n'))) return false;
    // The draft is saved on the first step only; later steps would overwrite it with a history
    // entry.
    if (index == -1) savedInput = input;
    if (index + 1 < history.size()) {
        ++index;
        input = history.at(index);
    }  // at the oldest entry nothing changes
    return true;
}

bool HistoryWalk::down(const QStringList& history, QString& input) {
    if (index < 0) return false;
    if (index - 1 < 0) {
        index = -1;
        input = savedInput;
    } else {
        --index;
        // The history is passed in anew with each call and may have become shorter than the index.
        input = index < history.size() ? history.at(index) : QString();
    }
    return true;
}

QString queueBannerText(qsizetype count) {
    if (count == 1) return QStringLiteral("1 message queued — will send when current turn finishes");
    return QStringLiteral("%1 messages queued — will send when current turn finishes").arg(count);
}

bool isSlashAnswer(const QString& message) {
    return message.startsWith(QLatin1String("Current model: ")) || message.startsWith(QLatin1String("Usage: /"));
}

}  // namespace qn::ui
