/*
 * Assembles the system prompt and repairs the message history for one request, working only from
 * the arguments passed in. The prompt is gathered as sections from the general to the specific and
 * joined at the end. The location block is a separate step that takes a finished spell and extends
 * its prompt, so it belongs after the prompt is built; both steps look up the current card for
 * themselves. The history repair is a chain of passes, each working on what the one before it
 * left.
 */
#include "app/runner/RequestContext.h"

#include <QSet>

#include "agent/turns/Prompts.h"
#include "app/runner/RunnerHost.h"
#include "store/AppDatabase.h"

namespace qn {

namespace {

// Callers cannot tell a missing store from a read that threw: both give nothing, and the prompt is
// then built from the remaining sources.
std::optional<Spell> readTier(const RequestContext::Source& source, const SpellTier& tier) {
    if (!source.spellTierStore) return std::nullopt;
    try {
        return source.spellTierStore->readSpell(tier);
    } catch (...) {
        return std::nullopt;
    }
}

// The current card's place and title; its body (which may hold a document of many
// megabytes) is not read.
std::optional<CardPlace> fetchPlace(const RequestContext::Source& source) {
    if (!source.currentCardID || !source.db) return std::nullopt;
    try {
        return source.db->fetchCardPlace(*source.currentCardID);
    } catch (...) {
        // A failed lookup looks the same as having no card, so folderIDFor then falls back to the
        // conversation's folder.
        return std::nullopt;
    }
}

// The stored card's folder, else the folder of a folder conversation.
std::optional<QString> folderIDFor(const RequestContext::Source& source, const std::optional<CardPlace>& card) {
    // A stored card decides alone: its folder value is returned as it is, and contextFolderID is
    // not consulted even when set.
    if (card) return card->folderID;
    return source.contextFolderID;
}

// Used for a log line only: ids a and b come out as ["a", "b"], with no escaping inside the
// quotes.
QString quotedIDs(const QList<ToolCallRequest>& calls) {
    QStringList quoted;
    for (const ToolCallRequest& call : calls) quoted << QLatin1Char('"') + call.id + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

using Role = AgentMessage::Role;

}  // namespace

const QString& RequestContext::defaultSystemPrompt() {
    // Built on the first call and kept, so the returned reference stays valid afterwards. The
    // empty entry in the list becomes a blank line once joined.
    static const QString text = QStringList{
        QStringLiteral("You are a helpful assistant embedded in Orvex Razi, a native AI-powered office productivity app."),
        QString(),
        QStringLiteral("## Output formatting"),
        QStringLiteral("- Always write in rich Markdown. Use ## and ### headings, **bold**, *italic*, bullet lists,   "
                       "numbered lists, and `code blocks` wherever they improve readability."),
        QStringLiteral("- Start every major section heading with a relevant emoji icon   (e.g. \U0001F4CB Overview, "
                       "\U0001F511 Key Points, \u2705 Next Steps, \u26A0\uFE0F Risks, \U0001F4A1 Insights, "
                       "\U0001F4C5 Timeline, \U0001F527 Details)."),
        QStringLiteral("- Keep paragraphs short. Prefer bullets over walls of text."),
        QStringLiteral("- Bold the single most important phrase in each section."),
        QStringLiteral("- Never use pipe-separated tables (| col | col |). Use bullet lists or nested lists for "
                       "tabular data."),
        QStringLiteral("- When appending to cards via card.append_text, use the same rich Markdown and emoji "
                       "formatting."),
    }.join(QLatin1Char('\n'));
    return text;
}

const QString& RequestContext::toolHint() {
    // Fixed text, not derived from the registered tools, so a tool that is renamed or removed has
    // to be changed here as well.
    static const QString text = QStringList{
        QStringLiteral("Key available tools:"),
        QStringLiteral("- card.read, card.list_recent, card.list_blocks: inspect card content"),
        QStringLiteral("- card.append_text, card.update_text, card.delete_block: edit card content"),
        QStringLiteral("- card.create, card.update_title, card.delete, card.move_to_folder: manage cards"),
        QStringLiteral("- folder.list_tree, folder.create, folder.rename, folder.delete: manage folders"),
        QStringLiteral("- notebook.search: full-text search across all cards"),
        QStringLiteral("- spell.read_tier, spell.write_tier: read/write spell TOML for root/folder/card tiers"),
        QStringLiteral("- thread.list_history: read conversation history for a card"),
        QStringLiteral("- app.get_active_card, app.select_card, app.notify: UI interactions"),
        QStringLiteral("Use these proactively to answer questions or make changes the user requests."),
    }.join(QLatin1Char('\n'));
    return text;
}

Spell RequestContext::buildContextualSpell(const Source& source) {
    QStringList sections;

    // Kept for the whole method because it is used twice: for the first section here and for the
    // allow-list at the end, each with its own fallback.
    const std::optional<Spell> rootTier = readTier(source, SpellTier::root());
    if (rootTier && !rootTier->systemPrompt.isEmpty()) {
        sections << rootTier->systemPrompt;
    } else if (!source.rootSpell.systemPrompt.isEmpty()) {
        sections << source.rootSpell.systemPrompt;
    } else {
        sections << defaultSystemPrompt();
    }

    const std::optional<CardPlace> card = fetchPlace(source);
    if (const std::optional<QString> folderID = folderIDFor(source, card)) {
        const std::optional<Spell> folderTier = readTier(source, SpellTier::folder(*folderID));
        if (folderTier && !folderTier->systemPrompt.isEmpty()) sections << folderTier->systemPrompt;
    }

    // Tests the id rather than the fetched card, so the card tier's prompt is still added when the
    // card lookup came back with nothing.
    if (source.currentCardID) {
        const std::optional<Spell> cardTier = readTier(source, SpellTier::card(*source.currentCardID));
        if (cardTier && !cardTier->systemPrompt.isEmpty()) {
            sections << QStringLiteral("Card-specific context:\n") + cardTier->systemPrompt;
        }
    }

    // A host that offers no tools does not count, which keeps the external heading from appearing
    // with no names after it.
    const bool externalHasTools = source.hasExternalHost && !source.externalToolNames.isEmpty();
    if (source.hasRegistry || externalHasTools) {
        QString hint = toolHint();
        if (externalHasTools) {
            hint += QStringLiteral("\n\nExternal MCP tools also available: ") +
                    source.externalToolNames.join(QStringLiteral(", "));
        }
        sections << hint;
    }

    // Starts from a fresh spell rather than a copy, so a field not assigned below does not carry
    // over from the base spell.
    Spell spell;
    spell.id = source.rootSpell.id;
    spell.name = source.rootSpell.name;
    spell.description = source.rootSpell.description;
    spell.model = source.host ? source.host->resolveModel(source.currentCardID, source.contextFolderID).qualified()
                              : source.rootSpell.model;
    spell.systemPrompt = sections.join(QStringLiteral("\n\n"));
    // Depends on whether the root tier was read, not on whether it has a prompt. A root tier with
    // an empty prompt still supplies the allow-list, while the first section comes from the base
    // spell or the built-in text.
    spell.toolAllowlist = rootTier ? rootTier->toolAllowlist : source.rootSpell.toolAllowlist;
    return spell;
}

Spell RequestContext::applyLocationHint(const Source& source, Spell spell) {
    const std::optional<CardPlace> card = fetchPlace(source);
    const std::optional<QString> folderID = folderIDFor(source, card);

    std::optional<FolderRecord> folder;
    qint64 count = 0;
    if (folderID && source.db) {
        try {
            folder = source.db->fetchFolder(*folderID);
        } catch (...) {
            folder.reset();
        }
        // Guarded apart from the folder read, so a failed count keeps the folder in the hint with
        // a count of 0.
        try {
            count = source.db->countCards(*folderID);
        } catch (...) {
            count = 0;
        }
    }

    std::optional<QString> cardTitle;
    std::optional<QString> cardID;
    if (card) {
        cardTitle = card->title.isEmpty() ? QStringLiteral("Untitled") : card->title;
        cardID = card->id;
    }
    std::optional<QString> folderName;
    std::optional<QString> hintFolderID;
    // The id comes from the fetched record, so a folder id that leads to no folder puts neither a
    // name nor an id in the hint.
    if (folder) {
        folderName = folder->name;
        hintFolderID = folder->id;
    }

    const std::optional<QString> hint = buildLocationHint(cardTitle, cardID, folderName, hintFolderID, count);
    if (!hint) return spell;
    // The separator is left out when no prompt precedes it, so the text does not open with a rule.
    spell.systemPrompt = spell.systemPrompt.isEmpty() ? *hint : spell.systemPrompt + QStringLiteral("\n\n---\n\n") + *hint;
    return spell;
}

// The order of the passes matters: stripping calls can orphan results, and dropping results can
// bring two assistant messages together. Take user "q", assistant "x" calling a and b, a result
// for a only, then assistant "y". The second message loses both calls, the result for a is
// dropped, and "x" and "y" merge into "x\ny", so the log line reports raw=4 and cleaned=2.
QList<AgentMessage> RequestContext::buildHistory(const QList<AgentMessage>& history, const Log& log) {
    // The log function may be empty, and calling an empty std::function throws.
    auto write = [&](const QString& line) {
        if (log) log(line);
    };

    // 1. Every call id that has a result.
    QSet<QString> answered;
    for (const AgentMessage& m : history) {
        if (m.role == Role::tool && m.toolUseID) answered.insert(*m.toolUseID);
    }

    // 2. Assistant messages whose calls are not all answered lose their calls.
    QList<AgentMessage> withoutDangling;
    for (const AgentMessage& m : history) {
        if (m.role == Role::assistant && m.toolCalls && !m.toolCalls->isEmpty()) {
            bool allAnswered = true;
            for (const ToolCallRequest& call : *m.toolCalls) {
                if (!answered.contains(call.id)) {
                    allAnswered = false;
                    break;
                }
            }
            if (!allAnswered) {
                write(QStringLiteral("[Agent] \u26A0\uFE0F stripping dangling tool_calls from assistant (ids=") +
                      quotedIDs(*m.toolCalls) + QLatin1Char(')'));
                // One unanswered call removes the whole list, the answered ones included. A
                // message that had only calls disappears, since nothing would be left in it.
                if (!m.content.isEmpty()) withoutDangling << AgentMessage{.role = Role::assistant, .content = m.content};
                continue;
            }
        }
        withoutDangling << m;
    }

    // 3. Tool results whose call is gone are dropped.
    QSet<QString> callIDs;
    // Collected from the filtered list, not from the history: ids stripped above must be absent
    // here, or their results would stay behind without a call.
    for (const AgentMessage& m : withoutDangling) {
        if (m.role == Role::assistant && m.toolCalls) {
            for (const ToolCallRequest& call : *m.toolCalls) callIDs.insert(call.id);
        }
    }
    QList<AgentMessage> withoutOrphans;
    for (const AgentMessage& m : withoutDangling) {
        // A result that carries no id cannot be matched to a call, so it is dropped too.
        if (m.role == Role::tool && !(m.toolUseID && callIDs.contains(*m.toolUseID))) {
            write(QStringLiteral("[Agent] \u26A0\uFE0F dropping orphaned tool result (id=") +
                  (m.toolUseID ? *m.toolUseID : QStringLiteral("nil")) + QLatin1Char(')'));
            continue;
        }
        withoutOrphans << m;
    }

    // 4. Two user or two assistant messages in a row become one.
    QList<AgentMessage> result;
    for (const AgentMessage& m : withoutOrphans) {
        // Tool results stay separate even in a row, because each answers its own call id and an
        // assistant message with several calls is followed by several of them.
        if (result.isEmpty() || result.last().role != m.role || m.role == Role::tool) {
            result << m;
            continue;
        }
        const AgentMessage& earlier = result.last();
        QStringList parts;
        // Empty texts are skipped so the join adds no stray newline: "" and "b" give "b".
        if (!earlier.content.isEmpty()) parts << earlier.content;
        if (!m.content.isEmpty()) parts << m.content;
        // Both call lists are kept, so results of the later message's calls still have
        // their call.
        std::optional<QList<ToolCallRequest>> calls;
        // When neither message has a list, the merged one has none either, rather than an empty
        // list.
        if (earlier.toolCalls || m.toolCalls) {
            calls = earlier.toolCalls.value_or(QList<ToolCallRequest>()) + m.toolCalls.value_or(QList<ToolCallRequest>());
        }
        // Replaces the entry that the reference above points to, so the texts and calls have to be
        // copied out of it before this.
        result.last() = AgentMessage(m.role, parts.join(QLatin1Char('\n')), std::nullopt, std::move(calls));
        write(QStringLiteral("[Agent] \u26A0\uFE0F merged consecutive ") + AgentMessage::rawValue(m.role) +
              QStringLiteral(" messages"));
    }

    // Written even when nothing was repaired; a lower second number covers merged messages as well
    // as dropped ones.
    write(QStringLiteral("[Agent] buildHistory: raw=") + QString::number(history.size()) +
          QStringLiteral(" \u2192 cleaned=") + QString::number(result.size()));
    return result;
}

}  // namespace qn
