/*
 * Builds the registry of the in-app tools and writes the schemas and JSON texts that they answer
 * with. The database, tier store, callbacks and seams are moved into one context, and each tool
 * group registers its handlers with that same context, so state reached through it is common to
 * the groups.
 */
#include "app/toolserver/AppMCPServer.h"

#include <QJsonArray>
#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"
#include "core/JsonWriter.h"

namespace qn {

MCPServer AppMCPServer::build(std::shared_ptr<AppDatabase> db, SpellTierStore spellStore, AppMCPCallbacks callbacks,
                              AppMCPServerSeams seams) {
    auto ctx = std::make_shared<tools::ToolContext>(
        tools::ToolContext{std::move(db), std::move(spellStore), std::move(callbacks), std::move(seams)});
    const tools::Context shared = ctx;
    MCPServer server;
    tools::registerCardTools(server, shared);
    tools::registerFolderTools(server, shared);
    tools::registerNotebookTools(server, shared);
    tools::registerSpellTierTools(server, shared);
    tools::registerThreadTools(server, shared);
    tools::registerAppTools(server, shared);
    tools::registerYouTubeTools(server, shared);
    tools::registerLogTools(server, shared);
    tools::registerImageTools(server, shared);
    tools::registerMapTools(server, shared);
    tools::registerWeatherTools(server, shared);
    tools::registerSearchTools(server, shared);
    return server;
}

QByteArray AppMCPServer::schema(const QList<Field>& fields, const QStringList& required) {
    JsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"object");
    w.key(u"properties");
    w.beginObject();
    // Properties keep the order of the list; without fields "properties" is still written, as an
    // empty object.
    for (const auto& [name, type] : fields) {
        w.key(name);
        w.beginObject();
        w.key(u"type");
        // Whatever is not Integer is written as "string", so a new FieldType needs its own case
        // here.
        w.value(type == FieldType::Integer ? u"integer" : u"string");
        w.endObject();
    }
    w.endObject();
    if (!required.isEmpty()) {
        w.key(u"required");
        w.beginArray();
        for (const QString& name : required) w.value(name);
        w.endArray();
    }
    w.endObject();
    return w.take();
}

QString AppMCPServer::jsonString(const QJsonValue& value) {
    JsonWriter w;
    w.json(value);
    return QString::fromUtf8(w.bytes());
}

// Only an absent id becomes "root": an id given as empty text is passed on as it is. For the root
// tier the id is ignored.
SpellTier AppMCPServer::parseTier(const QString& tier, const std::optional<QString>& id) {
    if (tier == QLatin1String("folder")) return SpellTier::folder(id.value_or(QStringLiteral("root")));
    if (tier == QLatin1String("card")) return SpellTier::card(id.value_or(QString()));
    return SpellTier::root();
}

}  // namespace qn
