#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/runner/AgentRunner.h"
#include "app/runner/RunnerHost.h"
#include "app/store/CardSaveQueue.h"
#include "app/store/CardWriter.h"
#include "app/store/ModelAccess.h"
#include "app/store/SelectedCard.h"
#include "app/store/SidebarSelection.h"
#include "app/store/SpellStore.h"
#include "app/store/Toasts.h"
#include "app/toolserver/AppMCPCallbacks.h"
#include "backup/S3Backup.h"
#include "blocks/Block.h"
#include "config/Creds.h"
#include "core/Error.h"
#include "core/TestSeams.h"
#include "core/Unwritten.h"
#include "spells/ModelID.h"
#include "spells/SpellTierStore.h"
#include "store/ArtifactRecord.h"
#include "store/BlockTrashEntry.h"
#include "store/CardListPosition.h"
#include "store/CardRecord.h"
#include "store/CardSlots.h"
#include "store/CardSortOrder.h"
#include "store/CardSummary.h"
#include "store/FolderRecord.h"
#include "store/OrderedCards.h"

namespace qn {

// The database is the store's own: no view reaches it. Its header is not included here,
// so a file that includes this one sees no database operation.
class AppDatabase;
#ifdef QN_TEST_SEAMS
namespace test {
// The tests' and developer tools' way to the database (tests/support/StoreDatabase.h).
struct StoreDatabase;
}  // namespace test
#endif

// A capture session (app/capture, a module above this one): the store only holds it.
class LiveTranscriptionSession;
class ExternalMCPHost;
// The services the store makes and wires together, each in its own header.
class ExportService;
class GuideService;
class ImportService;
class MapBlockService;
class MediaService;
class TranscriptionService;
class IngestService;

// The central state of the process: the one database connection, the spell tier store,
// the named spells, the external MCP host, the agent runners and what the views show
// (cards, folders, selection, search, order, trash lists, toast, onboarding flag).
//
// Lives on the main thread. Every field has a change signal; assigning an equal value
// stores it without a signal, but the effects of `selection`, `sortOrder` and
// `hasCompletedOnboarding` run on every assignment. The store reacts to the
// application-wide notifications of AppNotifier, each in a later turn of the event loop.
// Preferences live in the default QSettings.
class AppStore : public RunnerHost, public Toasts, public SelectedCard, public ModelAccess {
    Q_OBJECT
public:
    // Seams for tests; the defaults are the program's own (AppStoreOptions.h).
    struct Options;

    // The title and decoded blocks of one stored card.
    using CardBlocks = CardWriter::CardBlocks;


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

    // ---- services ----
    // Card and folder exports.
    ExportService& exports() const { return *exports_; }
    // The guide's sample cards and folders.
    GuideService& guide() const { return *guide_; }
    // Document and audio file imports.
    ImportService& imports() const { return *imports_; }
    // Audio, photo and drawing blocks (blobs with their artifacts).
    MediaService& media() const { return *media_; }
    // Transcription, translation and summaries of blocks.
    TranscriptionService& transcription() const { return *transcription_; }
    // Map blocks (pins and routes) and where the map services live.
    MapBlockService& maps() const { return *maps_; }
    // Web page and YouTube ingest.
    IngestService& ingest() const { return *ingest_; }

    // ---- constants ----
    // Backs the notebook up to S3 with `config` (see runS3Backup). The run keeps the
    // database open should the store go first.
    QCoro::Task<BackupResult> backUpToS3(S3Config config, BackupProgress onProgress);
    const SpellTierStore& spellTierStore() const { return *spellTierStore_; }

    // ---- observable fields ----
    // The live cards without their bodies, newest update first (the editor reads the one
    // card it opens from the database). Valid until the card list changes.
    OrderedCards cards() const { return OrderedCards(slots_, byUpdate_); }
    // Every card the list has held, live or not, each in a slot of its own for the store's
    // life (see CardSlots): the orders of cards() and stableCards() are slot numbers.
    const CardSlots& cardSlots() const { return slots_; }
    // The live card with this id in cards(), or nothing.
    std::optional<CardSummary> listedCard(const QString& id) const {
        const qsizetype slot = slots_.find(id);
        if (slot < 0 || !slots_.isLive(slot)) return std::nullopt;
        return slots_.at(slot);
    }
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
    // The ids of stableCards() (built when asked).
    QStringList stableCardIDs() const { return stableCards().ids(); }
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
    // setToastMessage(message), for the services (Toasts).
    void showToast(const QString& message) override { setToastMessage(message); }
    // The selected card, if a card is selected (SelectedCard).
    std::optional<QString> selectedCardID() const override;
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
    // Reloads the card list: only the rows changed since the last load (by this process
    // or another program) when the database can tell, else the whole list (on a worker thread with
    // Options::cardListInBackground; the list then changes when read).
    void loadCards();
    // Reads the folder list again.
    void reloadFolders();
    // loadCards() that always reads the whole list (writes of other processes included).
    void reloadAllCards();
    // Starts the first read of the card list when it waits for this
    // (Options::firstCardListWaits); nothing otherwise.
    void startCardList();
    // True while the whole list is being read on a worker thread.
    bool cardListLoading() const { return cardListLoading_; }
    // How often the store looks whether another program wrote to the notebook
    // (Options::watchesOtherWriters).
    static constexpr int kOtherWritersCheckMs = 1000;
    // Looks now (on a worker thread) whether another program wrote to the notebook since
    // the last look; when it did, the card list is loaded and notebookChangedElsewhere()
    // emitted. A spell tier file written since the last look (by anyone) raises the model
    // revision. A look already under way covers this one.
    void checkOtherWriters();
    // True while a look is under way.
    bool lookingForOtherWriters() const { return lookingForOtherWriters_; }
    // When a folder's entries last changed (nanoseconds, -1 for a folder that cannot be
    // read), and whether that was too recent for the stamp to tell a later change.
    struct FolderStamp {
        qint64 ns = -1;
        bool recent = false;
    };
    // The live cards in display order (valid until the card list changes).
    OrderedCards stableCards() const { return OrderedCards(slots_, displayOrder_); }
    QList<CardSummary> filteredCards() const;
    // One page of the sidebar's search for searchQuery(): ids and titles in the search's
    // order (newest update first), `limit` hits after the first `offset`; empty when
    // the query holds no words or the database cannot be read.
    QList<CardTitle> searchPage(qint64 offset, qint64 limit) const;
    // One page of the search for `query` (as searchPage) read on a worker thread; an
    // empty page when the query holds no words or the database cannot be read. Its cost
    // follows the page, not the number of hits.
    QCoro::Task<QList<CardTitle>> searchInBackground(QString query, qint64 offset, qint64 limit) const;
    // The number of hits of that search in all, counted on a worker thread (it reads every
    // hit, so it is asked apart from the first page); 0 when the query holds no words or
    // the database cannot be read.
    QCoro::Task<qint64> countSearchInBackground(QString query) const;
    // Creates an "Untitled" card and selects it. When the notebook cannot be written now,
    // the creation is queued as the card's first save (CardSaveQueue): the editor opens on
    // it, says it is not saved yet, and what is typed is written after it.
    void newCard();
    void ensureRootFolder();
    // Trashes, and moves, a card in order with its other writes (CardWriter::change).
    void deleteCard(const QString& id);
    // Folder changes: a failed write changes nothing and the toast says why.
    void newFolder(const QString& name, const std::optional<QString>& parentID);
    void deleteFolder(const FolderRecord& folder);
    void moveCard(const QString& id, const QString& toFolderID);
    QList<std::pair<CardRecord, QList<Block>>> cardsInFolder(const FolderRecord& folder) const;

    // ---- sidebar and trash ----
    // Flips the card's favourite mark as the list shows it (its update time stays) and
    // reloads the card list. Written in order with the card's other writes.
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
    quint64 startCredsRead() override { return ++credsReadsStarted_; }
    bool noteLoadedCreds(const Creds& creds, quint64 read) override;
    bool modelBackendAvailable(const std::optional<QString>& cardID);
    // Stores a spell tier file's whole text, unchanged, after its TOML check, on a worker
    // thread; the model revision rises once it is written. Nothing when written, else why
    // not (the parser's description, or the file system's); the old file then stays.
    QCoro::Task<std::optional<QString>> writeTierText(SpellTier tier, QString text);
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
    // The callbacks a runner's tool server gets (its card writes reach the card list
    // through the card writer's cardWritten); each is safe on any thread and does nothing
    // (or answers none/false) once the store is gone.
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
    // The editors' saves: written off the main thread, kept and retried until they land
    // (CardSaveQueue). A committed save updates the card's row of cards() from the record
    // it wrote; nothing is read back.
    CardSaveQueue& cardSaves() const { return writer_->saves(); }
    // Every write of a card this process makes on the main thread (see CardWriter).
    CardWriter& cardWriter() const { return *writer_; }
    // The turns and runs of every runner's conversation on their way to the notebook:
    // kept and retried in order until they land (ConversationRecords).
    ConversationRecords& conversationRecords() const { return *conversationRecords_; }
    // The two above, for the program's end: tries every unwritten card save and record now,
    // and tells what is still unwritten (nothing once all are written), with the user's
    // other writes still under way (UserWrites: a photo, an import, an export, the
    // settings), which nothing hurries.
    void hurryWrites();
    std::optional<Unwritten> unwrittenWrites() const;
    // Moves a block into the block trash, in order with the card's other writes. When the
    // trash entry cannot be written for good the block stays on the card, the toast says so
    // and false is returned. Otherwise `ended` runs once the deletion is over (before this
    // returns when it was written at once), told whether the block is still on the card
    // (it kept changing, so it stayed); a block of that id on the card after that was put
    // back (restored from the block trash).
    bool deleteBlock(const QString& blockID, const QString& cardID,
                     std::function<void(bool stillOnCard)> ended = {});
    // trashedBlocks = the stored entries, newest deletion first (empty on error).
    void loadBlockTrash();
    // Appends a trashed block to its card (trashed cards included) and drops the entry, in
    // order with the card's other writes (an editor's save on its way is written first). A
    // block whose id the card still holds is not added twice. An entry whose card is gone,
    // cannot be read or whose block does not decode stays in the trash, with a toast.
    void restoreBlock(const BlockTrashEntry& entry);
    // Inserts a transcript block naming `after` as its source right after it (appended when
    // the card does not hold it) and returns the new block's id. `named`: the user's write
    // it belongs to (the recording), which names it while it waits for the notebook.
    QString appendTranscriptBlock(const QString& cardID, const Block& after, const QString& text,
                                  const QString& source, std::shared_ptr<UserWrites::Entry> named = nullptr);
    // Appends a translation block ("language").
    void appendTranslationBlock(const QString& cardID, const QString& text, const QString& language);
    // Inserts a translation block ("language", "source_block_id") right after `after`,
    // or at the end when no block has its id.
    void appendTranslationBlock(const QString& cardID, const Block& after, const QString& text,
                                const QString& language);
    // A "draft_log" block with text becomes a locked "log" ("locked", "line_count",
    // "token_count"); toast "Log locked — N lines, ~T tokens".
    void lockLogBlock(const QString& blockID, const QString& cardID);
    // A "log" block becomes a "draft_log" again ("locked" = "false").
    void unlockLogBlock(const QString& blockID, const QString& cardID);
    // Sets one metadata value of a block (starting from an empty map); no toast.
    // Returns whether it was written.
    bool updateBlockMeta(const QString& blockID, const QString& cardID, const QString& key, const QString& value);

    // The stored card with its body, as an export writes it; nothing when it is missing
    // or cannot be read.
    std::optional<CardRecord> cardForExport(const QString& id) const;
    // The stored card with its body (trashed cards included), read at once on the calling
    // thread: `card` is nothing when no card has the id, or when the database cannot be
    // read (`unreadable`).
    struct StoredCard {
        std::optional<CardRecord> card;
        bool unreadable = false;
    };
    StoredCard readCard(const QString& id) const;
    // The length in bytes of the stored card's blocks, told without reading them: whether
    // readCard() would hold the caller up. Nothing when not stored or not readable.
    std::optional<qint64> cardBodyBytes(const QString& id) const;
    // readCard() on a worker thread; the caller's event loop runs on meanwhile.
    QCoro::Task<StoredCard> readCardInBackground(QString id) const;

    // The credentials as last loaded in the background (the empty set before the first
    // load ends, or while the keychain cannot be read). Never touches the keychain: the
    // main thread never waits for it.
    Creds knownCreds() const override { return knownCreds_.value_or(Creds::empty()); }
    // Loads the credentials afresh (the seam, else the keychain) on a worker thread while
    // the caller's event loop keeps running; none when they cannot be read. A successful
    // load becomes knownCreds(); the first to end (this or a runner's) also fixes up an
    // old default root model for the keys there are; the model revision rises when either
    // changed.
    QCoro::Task<std::optional<Creds>> loadCredsInBackground() override;
    // The start's read of the credentials (loadCredsInBackground()). Run once by the start
    // unless Options::loadCredsAtStart is off.
    QCoro::Task<void> settleCredentials();

    // "db.sqlite" in the data directory, or the development database when
    // "QN_DEV_DATA" is exactly "1".
    static QString databasePath();

Q_SIGNALS:
    void cardsChanged();
    // The opening's sweep removed `count` partial blob files that a run cut off by a kill
    // or a crash had left (none that another program sharing the notebook still writes).
    void partialBlobsRemoved(int count);
    // Another program wrote to the notebook (seen by the watch of
    // Options::watchesOtherWriters): open cards read themselves again.
    void notebookChangedElsewhere();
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
    // A card newCard() made, once it is selected (its editor, if any, is there).
    void cardCreated(const QString& id);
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
    void activeSessionChanged();

private:
    // The database: the store's own, reached by no view. Tests and the developer tools
    // read and write it through test::StoreDatabase (developer builds only).
#ifdef QN_TEST_SEAMS
    friend struct test::StoreDatabase;
#endif
    const std::shared_ptr<AppDatabase>& db() const { return db_; }

    struct Mirror {
        mutable std::mutex mutex;
        std::optional<QString> activeCardID;
        std::optional<QString> activeFolderID;
        bool currentBackendIsLocal = false;
    };

    void start();
    QCoro::Task<void> sweepUnfinishedBlobs();
    // The services, each given what it needs of the store.
    void makeServices();
    void applyLegacyDefaultModel();
    void selectWelcomeCardOnce();
    void registerObservers();
    AgentRunner* makeRunner();
    void setAgentRunner(AgentRunner* runner);
    void raiseModelRevision();
    void writeTierModel(const SpellTier& tier, const QString& model);
    std::optional<ModelID> usableModel(const SpellTier& tier) const;
    void setCards(QList<CardSummary> cards);
    // The card's row of cards() takes the fields of a record this process wrote at
    // `revision` (the list stays newest update first), unless the row holds a newer state
    // already. A card not listed is left to the next load.
    void applyWrittenCard(const CardRecord& card, std::uint64_t revision);
    void setFolders(QList<FolderRecord> folders);
    // The whole list as read, in slots of its own, with its orders (slot numbers): newest
    // update first, and the display order, sorted by `order` when given, else the previous
    // display order with the changes folded in.
    struct WholeCardList {
        std::optional<CardListPosition> position{};
        CardSlots cards{};
        CardPositions byUpdate{};
        std::optional<CardSortOrder> order{};
        CardPositions displayOrder{};
    };
    // `enteredAfter`: with `order`, the cards whose rowid is larger go on top, newest
    // created first, as cards new since an earlier read do.
    static WholeCardList readWholeCardList(const AppDatabase& db, std::optional<CardSortOrder> order,
                                           const QStringList& previousIDs,
                                           std::optional<qint64> enteredAfter = std::nullopt);
    void applyWholeCardList(WholeCardList whole);
    void applyCardListChanges(const CardListChanges& changes);
    QCoro::Task<void> loadWholeCardListInBackground();
    static QCoro::Task<void> lookForOtherWriters(QPointer<AppStore> self);
    // Another program wrote: the card list and the folders take what it changed.
    static QCoro::Task<void> followOtherWriters(QPointer<AppStore> self);
    // Moves the root spell off the old default model when the keys known have no
    // Anthropic key; judged once a run, when the first read that finds the keys ends
    // (whichever it is). True when it moved the root model.
    bool fixUpRootModel();
    QCoro::Task<void> loadExternalServers();
    QCoro::Task<void> reloadExternalServers();

    std::unique_ptr<Options> options_;
    ExportService* exports_ = nullptr;
    GuideService* guide_ = nullptr;
    ImportService* imports_ = nullptr;
    MapBlockService* maps_ = nullptr;
    MediaService* media_ = nullptr;
    TranscriptionService* transcription_ = nullptr;
    IngestService* ingest_ = nullptr;
    std::optional<Creds> knownCreds_;
    quint64 credsReadsStarted_ = 0;  // the reads of the credentials, numbered as they start
    quint64 credsReadKept_ = 0;      // the number of the read knownCreds_ came from
    bool rootModelJudged_ = false;   // fixUpRootModel() ran (later reads leave a pick alone)
    std::shared_ptr<Mirror> mirror_ = std::make_shared<Mirror>();

    std::shared_ptr<AppDatabase> db_;
    std::shared_ptr<ConversationRecords> conversationRecords_;
    CardWriter* writer_ = nullptr;
    std::optional<SpellTierStore> spellTierStore_;
    CardSlots slots_;
    CardPositions byUpdate_;      // the live cards' slots, newest update first
    CardPositions displayOrder_;  // the live cards' slots in display order
    std::optional<CardListPosition> cardListPosition_;  // where the list stands
    QList<FolderRecord> folders_;
    QStringList promptHistory_;
    int modelRevision_ = 0;
    std::optional<SidebarSelection> selection_;
    QString searchQuery_;
    CardSortOrder sortOrder_ = CardSortOrder::titleAsc;
    std::optional<CardSortOrder> stableOrderApplied_;
    bool cardListLoading_ = false;
    bool cardListWaits_ = false;      // the first read waits for startCardList()
    // While the first read waits: the last card rowid when it was asked for; the cards
    // inserted since (the guide's, say) enter that read as they enter any later one.
    std::optional<qint64> cardListWaitedFrom_;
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
    // The look for other programs' writes: its timer, whether a look is under way, and
    // what the last look saw (the commit counter, the other writers' version).
    QTimer* otherWritersTimer_ = nullptr;
    bool lookingForOtherWriters_ = false;
    std::optional<qint64> lastCommitCounter_;
    std::optional<qint64> lastOtherWritersVersion_;
    std::optional<FolderStamp> lastTiersStamp_;  // the tier folder's at the last look
};

}  // namespace qn
