// spell.read_tier, spell.write_tier, spell.available_tools.

#include <QJsonObject>
#include <algorithm>

#include "app/toolserver/ToolGroups.h"
#include "spells/Spell.h"
#include "spells/SpellError.h"
#include "spells/SpellId.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// The tier named by the arguments; an id the tier store cannot use for a file name is
// refused with the store's own reason.
SpellTier tierFrom(const QString& tierText, const QJsonObject& args) {
    // The id is passed on as an optional, so a call for the root tier can leave it out.
    const SpellTier tier = AppMCPServer::parseTier(tierText, stringArg(args, QStringLiteral("id")));
    // The root tier has no item id to check. For the others the kind decides the wording, so the
    // refusal speaks of a card id or a folder id.
    if (tier.kind() != SpellTier::Kind::Root) {
        const QString what = tier.kind() == SpellTier::Kind::Card ? QStringLiteral("card id") : QStringLiteral("folder id");
        if (auto problem = spellIdProblem(tier.itemID(), what)) fail(*problem);
    }
    return tier;
}

// A tier with no stored text is answered with seed text built on the default model, so the caller
// gets a starting point to edit instead of an error.
QString spellReadTier(const ToolContext& ctx, const QJsonObject& args) {
    const QString tierText = requireStrings(args, {"tier"}, QStringLiteral("tier")).at(0);
    const SpellTier tier = tierFrom(tierText, args);
    if (auto text = ctx.spellStore.readTOML(tier)) return *text;
    return ctx.spellStore.seedTOML(tier, Spell::defaultModel);
}

// Checks come first, then the write, then the announcement. A refused id, bad TOML or a failed
// save leaves through fail(), so the application is not told of a change that did not happen.
QString spellWriteTier(const ToolContext& ctx, const QJsonObject& args) {
    const QStringList a = requireStrings(args, {"tier", "toml_text"}, QStringLiteral("tier or toml_text"));
    const SpellTier tier = tierFrom(a.at(0), args);
    try {
        ctx.spellStore.writeTOML(tier, a.at(1));
    } catch (const TomlSyntaxError& e) {
        // This handler stands ahead of the one for std::exception so that a syntax error keeps its
        // own wording, which points the caller at the text and not at the storage.
        fail(QStringLiteral("invalid TOML: ") + e.message());
    } catch (const std::exception& e) {
        fail(QStringLiteral("could not save the %1 spell tier: %2").arg(tier.tierName(), errorText(e)));
    }
    ctx.spellTierWritten();
    return QStringLiteral("ok");
}

}  // namespace

// Must run after the other groups: a tool registered later would work but be absent from the
// spell.available_tools listing.
void registerSpellTierTools(MCPServer& server, const Context& ctx) {
    const auto s = &AppMCPServer::schema;
    server.registerTool(tool(QStringLiteral("spell.read_tier"),
                             QStringLiteral("Read the raw TOML for a spell tier. tier = 'root' | 'folder' | 'card'. For "
                                            "folder/card tiers supply the id."),
                             s({{"tier", F::String}, {"id", F::String}}, {"tier"}), ctx, spellReadTier));
    server.registerTool(tool(QStringLiteral("spell.write_tier"),
                             QStringLiteral("Write raw TOML for a spell tier. tier = 'root' | 'folder' | 'card'. Supply "
                                            "id for folder/card tiers. Validates TOML before saving."),
                             s({{"tier", F::String}, {"toml_text", F::String}, {"id", F::String}}, {"tier", "toml_text"}),
                             ctx, spellWriteTier));

    // Answers from the tools registered so far (this one excluded), fixed now.
    QStringList names;
    for (const MCPServerTool& t : server.registeredTools()) names << t.name;
    // Orders by character code, not by the user's language, so the listing is the same on each
    // machine. A name that begins another comes first, as "map.add" does before "map.add_route".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    const QString listing = names.join(QLatin1Char('\n'));
    // The handler returns the joined text it captured; it does not ask the server again when
    // called.
    server.registerTool(tool(QStringLiteral("spell.available_tools"),
                             QStringLiteral("List all available MCP tool names, one per line."), s({}, {}), ctx,
                             [listing](const ToolContext&, const QJsonObject&) { return listing; }));
}

}  // namespace qn::tools
