#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "agent/services/Transcriber.h"
#include "app/store/CardSaveQueue.h"
#include "app/store/SpellStore.h"
#include "app/runner/AgentRunner.h"
#include "app/runner/RunnerHost.h"
#include "app/store/SidebarSelection.h"
#include "app/store/StoreErrors.h"
#include "app/toolserver/AppMCPCallbacks.h"
#include "blocks/Block.h"
#include "config/Creds.h"
#include "core/Error.h"
#include "export/Exporter.h"
#include "maps/LocationManager.h"
#include "maps/MapSettings.h"
#include "ingest/FetchGuard.h"
#include "ingest/YouTubeIngestor.h"
#include "mcp/ExternalMCPHost.h"
#include "spells/Spell.h"
#include "spells/ModelID.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"
#include "store/ArtifactRecord.h"
#include "store/BlockTrashEntry.h"
#include "store/CardRecord.h"
#include "store/CardSortOrder.h"
#include "store/CardSummary.h"
#include "store/FolderRecord.h"

namespace qn {

// A capture session (app/capture, a module above this one): the store only holds it.
class LiveTranscriptionSession;

// The central state of the process: the one database connection, the spell tier store,
// the named spells, the external MCP host, the agent runners and what the views show
// (cards, folders, selection, search, order, trash lists, toast, onboarding flag).
//
// Lives on the main thread. Every field has a change signal; assigning an equal value
// stores it without a signal, but the effects of `selection`, `sortOrder` and
// `hasCompletedOnboarding` run on every assignment. The store reacts to the
// application-wide notifications of AppNotifier, each in a later turn of the event loop.
// Preferences live in the default QSettings.
class AppStore : public RunnerHost {
    Q_OBJECT
public:
    // Seams for tests; the defaults are the program's own.
    struct Options {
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
        // Load the credentials in the background right after start-up (then the root
        // model is fixed up). Off: the owner calls settleCredentials() when it suits
        // (the headless server does after its first reply).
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
        // The desktop application and the headless server set it; off, the constructor
        // returns with the list loaded.
        bool cardListInBackground = false;
    };

    // The size and type of a downloaded image: pixel size when the bytes decode as an
    // image, the MIME type guessed from the address.
    struct WebImageMetadata {
        std::optional<qint64> width;
        std::optional<qint64> height;
        QString mimeType;
    };

    // A place text the geocoder found nothing for.
    class MapError : public qn::Error {
    public:
        enum class Case { geocodeFailed };
        explicit MapError(Case c) : qn::Error(QStringLiteral("Address not found — try a more specific location.")), case_(c) {}
        Case errorCase() const noexcept { return case_; }

    private:
        Case case_;
    };

    // The title and decoded blocks of one stored card.
    struct CardBlocks {
        QString title;
        QList<Block> blocks;
    };

    // The failures of transcription, translation and audio import (StoreErrors.h).
    using TranscribeError = qn::TranscribeError;
    using TranslateError = qn::TranslateError;
    using ImportAudioError = qn::ImportAudioError;

    // The database could not be opened: `title()` is the alert's message and
    // `message()` its informative text ("<error>\n\nPath: <path>").
    class StartupError : public qn::Error {
    public:
        StartupError(const QString& informative, QString path) : qn::Error(informative), path_(std::move(path)) {}
        static QString title() { return QStringLiteral("Orvex Razi couldn't open its database"); }
        const QString& path() const noexcept { return path_; }

    private:
        QString path_;
    };

    // How long after a write's "appStoreMutated" the card list is reloaded; the writes
    // announced meanwhile share that one reload.
    static constexpr int kMutationReloadDelayMs = 50;

    // Runs the whole start-up. Throws StartupError when the database's folder cannot
    // be made or the database cannot be opened; nothing else fails.
    explicit AppStore(QObject* parent = nullptr);
    explicit AppStore(Options options, QObject* parent = nullptr);
    ~AppStore() override;

    // ---- constants ----
    const std::shared_ptr<AppDatabase>& db() const { return db_; }
    const SpellTierStore& spellTierStore() const { return *spellTierStore_; }

    // ---- observable fields ----
    // The live cards without their bodies, newest update first (the editor reads the one
    // card it opens from the database).
    const QList<CardSummary>& cards() const { return cards_; }
    const QList<FolderRecord>& folders() const { return folders_; }
    const QStringList& promptHistory() const { return promptHistory_; }
    void setPromptHistory(const QStringList& history);
    int modelRevision() const { return modelRevision_; }
    const std::optional<SidebarSelection>& selection() const { return selection_; }
    void setSelection(const std::optional<SidebarSelection>& selection);
    const QString& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString& query);
    CardSortOrder sortOrder() const { return sortOrder_; }
    void setSortOrder(CardSortOrder order);
    const QStringList& stableCardIDs() const { return stableCardIDs_; }
    const std::optional<CardSortOrder>& stableOrderApplied() const { return stableOrderApplied_; }
    AgentRunner* agentRunner() const { return agentRunner_; }
    const QHash<QString, AgentRunner*>& runnerPool() const { return runnerPool_; }
    ExternalMCPHost* externalMCPHost() const { return externalMCPHost_; }
    SpellStore* spellStore() const { return spellStore_; }
    const QList<CardRecord>& trashedCards() const { return trashedCards_; }
    void setTrashedCards(const QList<CardRecord>& cards);
    const QList<BlockTrashEntry>& trashedBlocks() const { return trashedBlocks_; }
    void setTrashedBlocks(const QList<BlockTrashEntry>& entries);
    const std::optional<QString>& toastMessage() const { return toastMessage_; }
    void setToastMessage(const std::optional<QString>& message);
    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    void setHasCompletedOnboarding(bool done);
    // The one capture that is running, none when the store is made. Setting it stores
    // the new value and releases the previous one: the store never stops, finishes or
    // saves a session that is replaced or cleared. Holders share the session, so a stop
    // still running keeps its session alive after the store has let go of it.
    const std::shared_ptr<LiveTranscriptionSession>& activeSession() const { return activeSession_; }
    void setActiveSession(std::shared_ptr<LiveTranscriptionSession> session);

    // The tool server's mirrors, readable from any thread.
    std::optional<QString> activeCardIDForMCP() const;
    std::optional<QString> activeFolderIDForMCP() const;
    bool currentBackendIsLocalForMCP() const;
    void setCurrentBackendIsLocalForMCP(bool local);

    // ---- card list and folders ----
    // Reloads the card list: only the rows this process changed since the last load
    // when the database can tell, else the whole list (on a worker thread with
    // Options::cardListInBackground; the list then changes when read).
    void loadCards();
    // loadCards() that always reads the whole list (writes of other processes included).
    void reloadAllCards();
    // True while the whole list is being read on a worker thread.
    bool cardListLoading() const { return cardListLoading_; }
    // The live cards in display order (stableCardIDs' cards).
    const QList<CardSummary>& stableCards() const { return stableCards_; }
    QList<CardSummary> filteredCards() const;
    // One page of the sidebar's search for searchQuery(): ids and titles in the search's
    // order (newest update first), `limit` hits after the first `offset`; empty when
    // the query holds no words or the database cannot be read.
    QList<CardTitle> searchPage(qint64 offset, qint64 limit) const;
    // One page of the search for `query` (as searchPage) read on a worker thread, with
    // the number of hits in all when `withTotal`; an empty page when the query holds no
    // words or the database cannot be read.
    struct SearchPage {
        QList<CardTitle> hits;
        qint64 total = 0;
    };
    QCoro::Task<SearchPage> searchInBackground(QString query, qint64 offset, qint64 limit, bool withTotal) const;
    void newCard();
    void ensureRootFolder();
    void deleteCard(const QString& id);
    void newFolder(const QString& name, const std::optional<QString>& parentID);
    void deleteFolder(const FolderRecord& folder);
    void moveCard(const QString& id, const QString& toFolderID);
    QList<std::pair<CardRecord, QList<Block>>> cardsInFolder(const FolderRecord& folder) const;

    // ---- sidebar and trash ----
    // Flips the card's favourite mark (its update time stays) and reloads the card list.
    void toggleFavorite(const QString& cardID);
    // trashedCards = the trashed cards, most recently trashed first (empty on error).
    void loadTrashedCards();
    // Brings a trashed card back (folder and update time kept), then reloads the card
    // list and the card trash.
    void restoreTrashedCard(const QString& id);
    // Deletes a trashed card for good (its block trash entries stay), then reloads the
    // card trash.
    void purgeTrashedCard(const QString& id);
    // Deletes one block trash entry for good, then reloads the block trash.
    void purgeTrashedBlock(const QString& id);
    // The first `characters` characters of each card's search text, by id (cards that
    // cannot be read are left out).
    QHash<QString, QString> cardTextStarts(const QStringList& ids, qint64 characters) const;
    // Every card's model lock (cardLockedModel for each card tier file there is), read on a
    // worker thread: one pass over the tier folder instead of one file read per card.
    QCoro::Task<QHash<QString, ModelID>> loadCardLocks() const;

    // ---- models and runners ----
    ModelID resolveModel(const std::optional<QString>& cardID, const std::optional<QString>& folderID) override;
    bool noteLoadedCreds(const Creds& creds) override;
    bool modelBackendAvailable(const std::optional<QString>& cardID);
    void setCardModel(const QString& cardID, const ModelID& modelID);
    void setFolderModel(const QString& folderID, const ModelID& modelID);
    void clearCardModel(const QString& cardID);
    void setDefaultModel(const ModelID& modelID);
    // The default model picked in onboarding: the root spell takes it at once while it
    // names no model or still the one the program gave it; a model the user chose stays.
    void adoptOnboardingDefault(const ModelID& modelID);
    std::optional<ModelID> cardLockedModel(const QString& cardID) const;
    void activateRunner(const QString& cardID);
    void activateFolderRunner(const QString& folderID);
    // Checks the custom OpenAI-compatible endpoint when one is configured and records
    // the outcome under "custom_endpoint_verified" and "custom_endpoint_last_test_at".
    // Never throws.
    QCoro::Task<void> pingCustomEndpointIfConfigured();
    // The six callbacks a runner's tool server gets; each is safe on any thread and
    // does nothing (or answers none/false) once the store is gone.
    AppMCPCallbacks toolServerCallbacks() const;

    // ---- block operations ----
    // Each operation re-reads the stored card, changes its blocks and writes it back in
    // one database transaction (so a block a tool writes meanwhile is kept), then
    // reloads the card list. A card whose body cannot be decoded is never rewritten:
    // the toast says so, as it says why a write failed. Nothing is thrown; a missing
    // card or block changes nothing.

    // The stored title and blocks; ("", []) for a missing card, (title, []) for a body
    // that does not decode.
    CardBlocks loadBlocks(const QString& cardID) const;
    // Replaces title and blocks. Returns whether the card was written.
    bool saveCard(const QString& id, const QString& title, const QList<Block>& blocks);
    // Merge-save: `merge` receives the stored blocks inside the write transaction and
    // turns them into the list to store; the title is replaced. A throw from `merge`
    // writes nothing. Returns whether the card was written.
    bool saveCard(const QString& id, const QString& title, const std::function<void(QList<Block>&)>& merge);
    // The editors' saves: written off the main thread, kept and retried until they land
    // (CardSaveQueue). A committed save updates the card's row of cards() from the record
    // it wrote; nothing is read back.
    CardSaveQueue& cardSaves() const { return *cardSaves_; }
    // Moves a block into the block trash. When the trash entry cannot be written the
    // block stays on the card and the toast says so.
    void deleteBlock(const QString& blockID, const QString& cardID);
    // trashedBlocks = the stored entries, newest deletion first (empty on error).
    void loadBlockTrash();
    // Appends a trashed block to its card (trashed cards included) and drops the entry.
    // An entry whose card is gone, cannot be read or whose block does not decode stays
    // in the trash, with a toast.
    void restoreBlock(const BlockTrashEntry& entry);
    // Stores WAV bytes as a blob with an "audio/wav" artifact and appends an audio block
    // ("duration_s" with one decimal). A 16-bit PCM WAV's duration is its frames over its
    // rate, whatever `duration` says, and one without frames is not stored. Returns the
    // stored block, or nothing (with a toast) when the blob, the artifact or the card
    // could not be written.
    std::optional<Block> appendAudioBlock(const QString& cardID, const QByteArray& wav, double duration);
    // Inserts a transcript block right after `after` (appended when it is gone).
    void appendTranscriptBlock(const QString& cardID, const Block& after, const QString& text, const QString& source);
    // Appends a translation block ("language").
    void appendTranslationBlock(const QString& cardID, const QString& text, const QString& language);
    // Inserts a translation block ("language", "source_block_id") right after `after`,
    // or at the end when no block has its id.
    void appendTranslationBlock(const QString& cardID, const Block& after, const QString& text,
                                const QString& language);
    // Imports an image file into the selected card as a photo block.
    void addPhoto(const QString& filePath);
    // Appends a drawing block holding the PNG bytes. Returns whether it was stored;
    // on failure the toast says why and the caller keeps its drawing.
    bool appendDrawingBlock(const QString& cardID, const QByteArray& pngData);
    // A "draft_log" block with text becomes a locked "log" ("locked", "line_count",
    // "token_count"); toast "Log locked — N lines, ~T tokens".
    void lockLogBlock(const QString& blockID, const QString& cardID);
    // A "log" block becomes a "draft_log" again ("locked" = "false").
    void unlockLogBlock(const QString& blockID, const QString& cardID);
    // Sets one metadata value of a block (starting from an empty map); no toast.
    // Returns whether it was written.
    bool updateBlockMeta(const QString& blockID, const QString& cardID, const QString& key, const QString& value);

    // ---- file and audio import ----
    // Imports a document into the selected card: a "file_import" block (then formatted
    // as Markdown by the card's model in the background) or a "draft_log" block. Never
    // throws; the outcome is a block and a toast, or a toast alone saying why nothing was
    // stored (unreadable, empty, no text, a failed conversion); nothing happens only
    // when no card is selected.
    QCoro::Task<void> importFile(QString filePath);
    // Decodes an audio file to mono 16-bit WAV off the main thread and appends it as an
    // audio block to `cardID` (else the selected card). Throws ImportAudioError or
    // AudioDecodeError.
    QCoro::Task<Block> importAudioFile(QString filePath, std::optional<QString> cardID);
    // Asks the card's model for a Markdown version of `rawText` and records it in the
    // block's "formatted_md" and "format_status". Never throws.
    QCoro::Task<void> reformatImportedBlock(QString blockID, QString cardID, QString rawText);

    // ---- web and YouTube ingest ----
    // Each appends to the card selected when it starts, in one save after its slow steps,
    // and reports nothing to its caller; failures end silently (a log line in the
    // journal), except a YouTube ingest, which shows "YouTube ingest failed: ...".
    // A stored web page is then summarised by the user's summarise spell, if any.
    QCoro::Task<void> ingestURL(QString text);
    QCoro::Task<void> ingestURLFetched(QString urlString, QString strippedText, QStringList selectedImageURLs);
    // The link names a YouTube watch page or short link ("youtube.com/watch",
    // "youtu.be/", letter case as written).
    static bool isYouTubeURL(const QString& text);
    static WebImageMetadata webImageMetadata(const QUrl& url, const QByteArray& data);

    // ---- transcription, translation and summaries ----
    // Each throws its failure and, on success, inserts one block right after the block
    // it derives from, re-reading the card after the slow step.
    QCoro::Task<void> transcribeAudio(Block block, std::optional<QString> cardID);
    QCoro::Task<void> translateAudioBlock(Block block, QString language, std::optional<QString> cardID);
    QCoro::Task<void> translateTextBlock(Block block, QString language, std::optional<QString> cardID);
    QCoro::Task<void> summarizeBlock(QString blockID, QString cardID);

    // ---- map blocks ----
    // A pin at the computer's current position on the selected card: returns at once;
    // the request, the reverse geocoding and the write run in a task that ends with the
    // toast "Location added" or "Location unavailable: <reason>". Nothing without a
    // selected card.
    void addMapBlock();
    // A pin at the place found for `address` on the card selected when called. Throws
    // the geocoder's error, MapError when nothing is found, and qn::Error when the card
    // cannot be written; toast "Location added".
    QCoro::Task<void> addMapBlock(QString address);
    // A route block between two places found from their texts; the mode text is stored
    // as given. Failures as for addMapBlock(address); toast "Route added".
    QCoro::Task<void> addMapRoute(QString origin, QString destination, QString mode);
    // The location request of the latest addMapBlock(), while it runs.
    LocationManager* locationManager() const { return locationManager_.get(); }
    // Where the map services live (the views draw tiles and routes from them).
    MapSettings mapSettings() const;
    // The guard of every fetch of an address a user or a page handed in.
    FetchGuard fetchGuard() const { return options_.fetchGuard; }

    // ---- exports ----
    // The cards a folder export writes (every live card for the root folder, else the
    // folder's direct cards, in card-list order) and how many were left out because
    // their contents cannot be read.
    struct FolderExport {
        QList<CardEntry> cards;
        qsizetype unreadable = 0;
    };
    FolderExport folderExportCards(const FolderRecord& folder) const;
    // Each writes to `destination` (from the sidebar's save panel; empty: cancelled,
    // nothing happens) on a worker thread and reports the outcome as the toast. A card
    // whose contents cannot be read is never written as an empty page.
    QCoro::Task<void> exportCardAsHTML(CardRecord card, QString destination);
    // The stored card with its body, as an export writes it; nothing when it is missing
    // or cannot be read.
    std::optional<CardRecord> cardForExport(const QString& id) const;
    QCoro::Task<void> exportFolderAsHTML(FolderRecord folder, QString destination);
    QCoro::Task<void> exportFolderForClaudeCode(FolderRecord folder, QString destination);

    // ---- guide content ----
    void seedDemoContent();
    // Inserts one guide card (a single text block holding `body`) and reloads the card
    // list; returns the new id, also when the insert failed.
    QString createDemoCard(const QString& title, const QString& body, const QString& folderID);
    void refreshUserGuideCardBodiesForV03();
    void refreshWelcomeCardBodyForV0_3_8();
    void seedTestPromptsCardIfMissing();

    // The credentials as last loaded in the background (the empty set before the first
    // load ends, or while the keychain cannot be read). Never touches the keychain: the
    // main thread never waits for it.
    Creds knownCreds() const { return knownCreds_.value_or(Creds::empty()); }
    // Loads the credentials afresh (the seam, else the keychain) on a worker thread while
    // the caller's event loop keeps running; none when they cannot be read. A successful
    // load becomes knownCreds(), and the model revision rises when it changed them.
    QCoro::Task<std::optional<Creds>> loadCredsInBackground();
    // loadCredsInBackground(), then the start-up fix-up of an old default root model for
    // the keys there are. Run once by the start unless Options::loadCredsAtStart is off.
    QCoro::Task<void> settleCredentials();

    // "db.sqlite" in the data directory, or the development database when
    // "QN_DEV_DATA" is exactly "1".
    static QString databasePath();

Q_SIGNALS:
    void cardsChanged();
    // Emitted before cardsChanged when a change touched a few cards of the list:
    // `changed` holds the new rows of cards edited or added (an added card enters the
    // display order on top, newest created first; the others keep their place),
    // `removed` the ids of cards that left the list.
    void cardRowsChanged(const QList<CardSummary>& changed, const QStringList& removed);
    // The card list was read whole and differs from before (its display order may be new).
    void cardListReplaced();
    void foldersChanged();
    void promptHistoryChanged();
    void selectionChanged();
    void searchQueryChanged();
    void sortOrderChanged();
    void stableCardIDsChanged();
    void agentRunnerChanged();
    void runnerPoolChanged();
    void trashedCardsChanged();
    void trashedBlocksChanged();
    void toastMessageChanged();
    void hasCompletedOnboardingChanged();
    void currentBackendIsLocalForMCPChanged();
    void locationManagerChanged();
    void activeSessionChanged();

private:
    struct Mirror {
        mutable std::mutex mutex;
        std::optional<QString> activeCardID;
        std::optional<QString> activeFolderID;
        bool currentBackendIsLocal = false;
    };

    void start();
    void applyLegacyDefaultModel();
    void selectWelcomeCardOnce();
    void registerObservers();
    AgentRunner* makeRunner();
    void setAgentRunner(AgentRunner* runner);
    void raiseModelRevision();
    void writeTierModel(const SpellTier& tier, const QString& model);
    std::optional<ModelID> usableModel(const SpellTier& tier) const;
    void setCards(QList<CardSummary> cards);
    // The card's row of cards() takes the fields of a record this process just wrote (the
    // list stays newest update first). A card not listed is left to the next load.
    void applyWrittenCard(const CardRecord& card);
    void setFolders(QList<FolderRecord> folders);
    void setStableCardIDs(QStringList ids);
    // The whole list as read (newest update first) with its display order: `sorted` by
    // `order` when given, else the previous display order with the changes folded in.
    struct WholeCardList {
        AppDatabase::CardList list;
        std::optional<CardSortOrder> order;
        QList<CardSummary> sorted;
    };
    static WholeCardList readWholeCardList(const AppDatabase& db, std::optional<CardSortOrder> order,
                                           const QStringList& previousIDs);
    void applyWholeCardList(WholeCardList whole);
    void applyCardListChanges(const AppDatabase::CardListChanges& changes);
    QCoro::Task<void> loadWholeCardListInBackground();
    void reloadFolders();
    void ensureGuideFolder(const QString& id, const QString& name, bool reload = true);
    bool insertGuideFolderIfMissing(const QString& id, const QString& name);
    void runGuideVersions();
    void writeRootSystemPromptIfNotEdited();
    void fixUpRootModel(const Creds& creds);
    void replaceCardBody(const CardRecord& card, const QString& body);
    // Inserts a card holding one text block with `markdown`, stamped now; a failed write
    // is ignored and the new id returned all the same.
    QString insertTextCard(const QString& title, const QString& markdown, const QString& folderID);
    // Inserts a folder stamped now; a failed write is ignored.
    void insertFolderRecord(const QString& id, const QString& name, const std::optional<QString>& parentID);
    // Runs `edit` on the stored card in one transaction and reloads the card list after
    // a write. Returns the written card; nothing for a missing card, a failed write
    // (toast naming why) or a body that does not decode (toast).
    std::optional<CardRecord> editStoredCard(const QString& cardID,
                                             const std::function<void(CardRecord&, QList<Block>&)>& edit);
    // Records an artifact and appends `block` (which names it) to the card. Returns
    // whether both were stored; the toast says why not.
    bool appendArtifactBlock(const QString& cardID, const ArtifactRecord& artifact, const Block& block,
                             const QString& what);
    std::optional<Block> appendStoredAudio(const QString& cardID, const QString& blobPath, const QString& sha256,
                                           qint64 size, double duration);
    QCoro::Task<void> importAsLog(QString text, QString filename, QString cardID);
    std::optional<QString> resolveCardID(const std::optional<QString>& cardID) const;
    std::unique_ptr<Transcriber> makeTranscriber() const;
    QCoro::Task<void> exportFolder(FolderRecord folder, QString destination, bool asAgentBundle);
    std::unique_ptr<Transcriber> makeYouTubeTranscriber() const;
    YouTubeIngestor youtubeIngestor() const;
    QCoro::Task<void> ingestYouTubeURL(QUrl url, QString cardID);
    QCoro::Task<std::optional<Block>> downloadWebImage(QUrl url, QString cardID);
    QCoro::Task<void> summarizeIngestedPage(QString text, QString cardID);
    QCoro::Task<void> runSummarizeSpell(Spell spell, QString text, QString cardID);
    struct ModelAndCreds {
        ModelID model;
        Creds creds;
    };
    // The card's resolved model and the credentials loaded afresh (off the main thread).
    QCoro::Task<ModelAndCreds> cardModelAndCreds(QString cardID);
    QCoro::Task<void> loadExternalServers();
    QCoro::Task<void> reloadExternalServers();

    Options options_;
    std::optional<Creds> knownCreds_;
    std::shared_ptr<Mirror> mirror_ = std::make_shared<Mirror>();

    std::shared_ptr<AppDatabase> db_;
    CardSaveQueue* cardSaves_ = nullptr;
    std::optional<SpellTierStore> spellTierStore_;
    QList<CardSummary> cards_;
    std::optional<AppDatabase::CardListPosition> cardListPosition_;  // where cards_ stands
    QList<FolderRecord> folders_;
    QStringList promptHistory_;
    int modelRevision_ = 0;
    std::optional<SidebarSelection> selection_;
    QString searchQuery_;
    CardSortOrder sortOrder_ = CardSortOrder::titleAsc;
    QStringList stableCardIDs_;
    QList<CardSummary> stableCards_;  // the cards of stableCardIDs_, in that order
    std::optional<CardSortOrder> stableOrderApplied_;
    bool cardListLoading_ = false;
    bool cardListAgain_ = false;      // a load was asked for while the whole list was read
    AgentRunner* agentRunner_ = nullptr;
    QHash<QString, AgentRunner*> runnerPool_;
    ExternalMCPHost* externalMCPHost_ = nullptr;
    SpellStore* spellStore_ = nullptr;
    QList<CardRecord> trashedCards_;
    QList<BlockTrashEntry> trashedBlocks_;
    std::optional<QString> toastMessage_;
    bool hasCompletedOnboarding_ = false;
    std::shared_ptr<LiveTranscriptionSession> activeSession_;
    QTimer* mutationReload_ = nullptr;
    std::shared_ptr<LocationManager> locationManager_;

    QCoro::Task<void> addCurrentLocation(QString cardID, std::shared_ptr<LocationManager> manager);
    // Appends one block to the card; throws qn::Error when it cannot be stored.
    void appendMapBlock(const QString& cardID, const Block& block);
};

}  // namespace qn
