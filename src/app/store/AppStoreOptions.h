#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/services/Transcriber.h"
#include "app/runner/AgentRunner.h"
#include "app/store/AppStore.h"
#include "config/Creds.h"
#include "ingest/FetchGuard.h"
#include "ingest/YouTubeIngestor.h"
#include "maps/LocationManager.h"
#include "maps/MapSettings.h"
#include "mcp/ExternalMCPHost.h"

namespace qn {

// The seams of AppStore for tests; the defaults are the program's own. The store hands
// each service the seams of its concern.
struct AppStore::Options {
    // Loads the credentials; default: Config::loadCreds of the configuration
    // directory and the default keychain service. A throw counts as no credentials
    // (and stops the endpoint check).
    std::function<Creds()> loadCreds;
    // Options of the external MCP host.
    std::optional<ExternalMCPHost::Options> externalHost;
    // Given to every runner.
    AgentRunner::Options runner;
    // Start loading the external MCP servers and check the custom endpoint at
    // start-up (step 12 and 17 of the start).
    bool startBackgroundTasks = true;
    // Off: the user's MCP servers are never started, neither at start-up nor on a
    // reload; the external host stays empty. For the headless server, which serves
    // only the in-app tools: a user may list this very program as one of their
    // servers, and a copy that started the servers again would start itself without
    // end.
    bool startsExternalServers = true;
    // Load the credentials in the background right after start-up (the first read
    // that finds them fixes up the root model). Off: the owner calls
    // settleCredentials() when it suits (the headless server does after its first reply).
    bool loadCredsAtStart = true;
    // Makes the transcriber of an audio block; default: the one the settings
    // choose ("transcription_backend", "whisper_model").
    std::function<std::unique_ptr<Transcriber>()> makeTranscriber;
    // The map services' addresses (default MapSettings::current()) and the
    // location requests of addMapBlock() (default: the program's own source).
    std::function<MapSettings()> mapSettings;
    std::function<LocationManager::Options()> location;
    // Where YouTube ingest looks for yt-dlp, its time limit per run and its work
    // folder; empty: the program's own.
    std::optional<YouTubeIngestor::Options> youtube;
    // The guard of page and image fetches; tests narrow it to their replay server's
    // port and give it a resolver of their own.
    FetchGuard fetchGuard;
    // Makes the transcriber of a video's audio; default: the on-device Whisper engine
    // ("whisper_model"), whatever the transcription backend setting says.
    std::function<std::unique_ptr<Transcriber>()> makeYouTubeTranscriber;
    // Reads (and sorts) the whole card list on a worker thread whenever it must be read
    // whole: at start-up, after another process wrote and when the order changes. The
    // store is usable at once and the list fills in when read (cardListLoading()).
    // Off (for tests that need the list the moment the store exists): the constructor
    // returns with the list loaded, and whole reads block the caller.
    bool cardListInBackground = true;
    // With cardListInBackground: the first whole read of the list waits for
    // startCardList() (the desktop application calls it once its window is on screen, so
    // that the read does not compete with the start-up for the machine); loads asked for
    // meanwhile read the folders only.
    bool firstCardListWaits = false;
    // Off: the card list is never read into memory (cards() and stableCards() stay
    // empty); for the headless server, which answers every call from the database and
    // shows no list, so that neither its memory nor its writes grow with the notebook.
    bool keepsCardList = true;
    // With keepsCardList: while the application is active, look about once a second (on
    // a worker thread) whether another program wrote to the notebook; when it did, the
    // card list reads what changed and notebookChangedElsewhere() tells the open editors.
    bool watchesOtherWriters = true;
};

}  // namespace qn
