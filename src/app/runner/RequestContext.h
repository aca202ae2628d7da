#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "agent/turns/AgentMessage.h"
#include "spells/Spell.h"
#include "spells/SpellTierStore.h"

namespace qn {

class AppDatabase;
class RunnerHost;

// What one request sends besides the history: the spell (system prompt from the spell
// tiers, model, tool allow-list) with the block that says where the user is, and the
// repair of a history into one a provider accepts. None of it fails: database errors
// count as "not found", unreadable tier files contribute nothing, and every repair is
// written to the agent log through `log`.
class RequestContext {
public:
    using Log = std::function<void(const QString& line)>;

    // The runner's state the request is built from.
    struct Source {
        Spell rootSpell;                         // the runner's base spell
        std::optional<QString> currentCardID;    // the card of a card conversation
        std::optional<QString> contextFolderID;  // the folder of a folder conversation
        std::optional<SpellTierStore> spellTierStore;  // none: no tier is read
        std::shared_ptr<AppDatabase> db;
        bool hasRegistry = false;                // the runner has its in-app tools
        bool hasExternalHost = false;
        QStringList externalToolNames;           // the host's tools in its order
        RunnerHost* host = nullptr;              // null when the central state is gone
    };

    RequestContext() = delete;

    // The request's spell: the base spell's id, name and description; the model the host
    // resolves (the base spell's model without a host); the system prompt made of the
    // root (or base, or built-in) prompt, the folder tier's prompt, the card tier's prompt
    // after "Card-specific context:\n", and the tool hint, joined with blank lines; the
    // root tier's allow-list when the root tier reads as a spell, else the base spell's.
    static Spell buildContextualSpell(const Source& source);

    // `spell` with the location block (card, folder and its card count) appended to the
    // system prompt after "\n\n---\n\n", or unchanged when there is no card or folder.
    static Spell applyLocationHint(const Source& source, Spell spell);

    // A copy of `history` in which every tool call is answered, every tool result
    // belongs to a call, and no two user or two assistant messages follow each other.
    static QList<AgentMessage> buildHistory(const QList<AgentMessage>& history, const Log& log);

    // The system prompt used when neither the root tier nor the base spell has one.
    static const QString& defaultSystemPrompt();
    // The short list of in-app tools added to the system prompt.
    static const QString& toolHint();
};

}  // namespace qn
