#pragma once

#include <QString>
#include <optional>

namespace qn {

// A model's readable name and maker, as its identity block states them.
struct FriendlyIdentity {
    QString name;
    QString maker;
};

// Derives the name and maker from a model text ("claude-sonnet-4-6",
// "mlx-community/Qwen2.5-7B-Instruct-4bit", ...): the family is told by the text's
// last "/" part, lower-cased; a model of no known family keeps its text as the name
// and gets `fallbackProvider` as the maker.
FriendlyIdentity friendlyIdentity(const QString& modelName, const QString& fallbackProvider);

// The identity block that opens every request's system prompt, so that a model does
// not take on the identity of earlier assistant turns written by other models.
QString modelIdentityPrompt(const QString& modelName, const QString& provider);

// The identity and the spell's prompt separated by a blank line; either alone when the
// other is empty. Nothing is trimmed.
QString composedSystemPrompt(const QString& identity, const QString& spellSystemPrompt);

// Tells the agent which card and folder the user is looking at; nothing when there is
// neither a card (title and id) nor a folder (name and id).
std::optional<QString> buildLocationHint(const std::optional<QString>& cardTitle,
                                         const std::optional<QString>& cardID,
                                         const std::optional<QString>& folderName,
                                         const std::optional<QString>& folderID, qint64 folderCardCount);

// Word capitalisation as model names are shown: each letter that follows a non-letter
// (or starts the text) in upper case, every other letter in lower case.
QString capitalizedWords(const QString& text);

}  // namespace qn
