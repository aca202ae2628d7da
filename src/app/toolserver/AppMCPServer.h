#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/toolserver/AppMCPCallbacks.h"
#include "config/Creds.h"
#include "maps/LocationManager.h"
#include "maps/MapSettings.h"
#include "ingest/YouTubeIngestor.h"
#include "mcp/MCPServer.h"
#include "spells/SpellTier.h"
#include "spells/SpellTierStore.h"

namespace qn {

class AppDatabase;

// Seams of the tool server that tests (and only tests) set.
struct AppMCPServerSeams {
    // Loads the credentials for the search tools; empty: the stored credentials
    // (Config::loadCreds of the configuration directory and the default keychain service).
    std::function<Creds()> loadCreds;
    // Base address of the web and X search service; empty: the service's own address.
    QUrl searchBaseURL;
    // Addresses of the map, tile and radar services; empty: MapSettings::current().
    std::function<MapSettings()> mapSettings;
    // The location requests of app.current_location; empty: the program's own source.
    std::function<LocationManager::Options()> location;
    // Where the YouTube tools look for yt-dlp, its time limit per run and its work folder;
    // empty: the program's own.
    std::optional<YouTubeIngestor::Options> youtube;
    // Base address of the YouTube Data API; empty: the service's own address.
    QUrl youtubeSearchBaseURL;
    // The guard of image downloads; tests narrow it to their replay server's port and
    // give it a resolver of their own.
    FetchGuard fetchGuard;
    // Transcribes a downloaded audio file; empty: the on-device speech engine.
    std::function<QCoro::Task<QString>(QString path)> transcribeAudio;
};

// The in-app tool server: the 43 tools through which the agent reads and changes the
// notebook. Holds no instances; build() makes a registry whose handlers share the
// database and talk to the application only through the callbacks.
class AppMCPServer {
public:
    AppMCPServer() = delete;

    enum class FieldType { String, Integer };
    using Field = std::pair<QString, FieldType>;

    // A new registry with every tool registered in its fixed order. Never fails.
    static MCPServer build(std::shared_ptr<AppDatabase> db, SpellTierStore spellStore, AppMCPCallbacks callbacks,
                           AppMCPServerSeams seams = {});

    // {"type":"object","properties":{<name>:{"type":"string"|"integer"},...}} plus
    // "required" when `required` is not empty. Compact JSON bytes.
    static QByteArray schema(const QList<Field>& fields, const QStringList& required = {});

    // Compact JSON text of a value ("/" written as "\/", non-ASCII as itself).
    static QString jsonString(const QJsonValue& value);

    // "folder" and "card" (exact, case-sensitive) take the id ("folder" without one is
    // the root folder's tier, "card" without one the card tier of the empty id, which
    // the tier store refuses); any other text is the root tier.
    static SpellTier parseTier(const QString& tier, const std::optional<QString>& id);
};

}  // namespace qn
