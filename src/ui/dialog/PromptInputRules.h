#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qn::ui {

// A command the input offers for completion. What it does is the runner's business.
struct SlashCommand {
    QString name;
    QString description;
    QString provider;  // empty: no provider
};

// The fixed, ordered list of offered commands.
const QList<SlashCommand>& slashCommandCatalog();

// True when `input` begins with "/" and holds neither a space nor a line break.
bool showsSlashAutocomplete(const QString& input);
// The catalog rows whose name begins with the lower-cased text after the "/" (all rows
// for "/" alone), in catalog order.
QList<SlashCommand> matchingSlashCommands(const QString& input);
// The selection after the text changed to `input`: 0 unless it begins with "/", and
// kept below the number of matching rows.
int clampedSlashSelection(const QString& input, int selection);

// The prompt history shared by every pane: newest first, no repeat of the newest, at
// most 200 entries. `text` is already trimmed and not empty.
QStringList recordPrompt(const QStringList& history, const QString& text);
inline constexpr int promptHistoryLimit = 200;

// A walk through the prompt history with Up and Down. `index` -1 means not walking.
struct HistoryWalk {
    int index = -1;
    QString savedInput;

    // Up and Down: whether the key is taken, and the text the field then shows (in
    // `input`). Up is left to the field when the history is empty, or when not walking
    // and the text holds a line break; Down when not walking.
    bool up(const QStringList& history, QString& input);
    bool down(const QStringList& history, QString& input);
};

// "1 message queued — …" / "N messages queued — …".
QString queueBannerText(qsizetype count);

// Whether the runner's message line holds a slash command's answer ("Current model: …",
// "Usage: /… <your message>"), shown as a plain notice, not as an error.
bool isSlashAnswer(const QString& message);

}  // namespace qn::ui
