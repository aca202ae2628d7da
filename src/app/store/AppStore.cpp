#include "app/store/AppStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "agent/providers/BackendFactory.h"
#include "agent/services/ProviderVerifier.h"
#include "app/runner/DefaultModel.h"
#include "app/store/AppNotifier.h"
#include "app/store/AppStoreOptions.h"
#include "app/store/BlockTexts.h"
#include "app/store/DatabaseOpener.h"
#include "app/store/ExportService.h"
#include "app/store/GuideService.h"
#include "app/store/ImportService.h"
#include "app/store/IngestService.h"
#include "app/store/MapBlockService.h"
#include "app/store/MediaService.h"
#include "app/store/TranscriptionService.h"
#include "app/store/MonoWavDecoder.h"
#include "app/toolserver/AppMCPServer.h"
#include "config/Config.h"
#include "core/Background.h"
#include "core/Clock.h"
#include "core/SettingsFile.h"
#include "core/SettingsKeys.h"
#include "core/UserWrites.h"
#include "config/Providers.h"
#include "config/TempAudio.h"
#include "store/AppDatabase.h"
#include "store/Blobs.h"

namespace qn {

namespace {



bool isOldDefaultModel(const QString& model) {
    return model == QLatin1String("claude-haiku-4-5-20251001") ||
           model == QLatin1String("anthropic/claude-haiku-4-5-20251001");
}

bool isHorizontalBlank(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    }
    return true;
}

}  // namespace

// ---- start-up ---------------------------------------------------------------------------

AppStore::AppStore(QObject* parent) : AppStore(Options{}, parent) {}

AppStore::AppStore(Options options, QObject* parent)
    : RunnerHost(parent), options_(std::make_unique<Options>(std::move(options))) {
    start();
}

AppStore::~AppStore() = default;

QString AppStore::databasePath() {
    if (qEnvironmentVariable("QN_DEV_DATA") == QLatin1String("1")) {
        QString base = QCoreApplication::applicationFilePath();
        for (int i = 0; i < 3; ++i) base = QFileInfo(base).path();
        return QDir(base).filePath(QStringLiteral("DATA-dev/db.sqlite"));
    }
    return QDir(Config::dataDir()).filePath(QStringLiteral("db.sqlite"));
}

void AppStore::start() {
    QSettings settings;
    selectMediaBackend();

    // Plain fields first: nothing below may fail before they hold their stored values.
    sortOrder_ = cardSortOrderFromRaw(settings.value(settingskeys::cardSortOrder).toString())
                     .value_or(CardSortOrder::titleAsc);
    externalMCPHost_ = options_->externalHost ? new ExternalMCPHost(*options_->externalHost, this)
                                             : new ExternalMCPHost(this);
    spellStore_ = new SpellStore(this);  // reads the named spells at once
    hasCompletedOnboarding_ = settings.value(settingskeys::onboardingComplete, false).toBool();

    // The database: everything after it reads or writes the notebook.
    const QString path = databasePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw StartupError(QStringLiteral("Could not create the folder %1.\n\nPath: %2").arg(folder, path), path);
    }
    try {
        db_ = DatabaseOpener::open(path);
    } catch (const DatabaseOpener::Error& e) {
        throw StartupError(QStringLiteral("%1\n\nPath: %2").arg(e.message(), path), path);
    }
    sweepUnfinishedBlobs();
    writer_ = new CardWriter(db_, *this, this);
    connect(writer_, &CardWriter::cardsWritten, this, [this] { loadCards(); });
    connect(writer_, &CardWriter::cardWritten, this, [this](const CardRecord& card, std::uint64_t revision) {
        // A card the list does not hold yet (its creation was queued) comes with a load.
        if (!listedCard(card.id) && !card.deletedAt) {
            loadCards();
        } else {
            applyWrittenCard(card, revision);
        }
    });

    // The spell tiers, before anything resolves a model.
    spellTierStore_.emplace(Config::dataDir());

    makeServices();

    // A default model left by onboarding moves into an empty root spell before the first
    // runner resolves its model.
    applyLegacyDefaultModel();

    // The first runner, not pooled.
    conversationRecords_ = std::make_shared<ConversationRecords>(db_);
    agentRunner_ = makeRunner();

    // The external servers load in the background; runs offer their tools once loaded.
    if (options_->startBackgroundTasks) loadExternalServers();

    // The card list first (with Options::cardListInBackground it is read on a worker and
    // the seeding's cards follow it as changes); the welcome card is chosen in its order.
    cardListWaits_ = options_->cardListInBackground && options_->firstCardListWaits;
    loadCards();
    guide_->seedDemoContent();
    selectWelcomeCardOnce();

    // Observers last, so the start itself raises no change notifications.
    registerObservers();
    if (options_->startBackgroundTasks) pingCustomEndpointIfConfigured();

    // The credentials come last and off the main thread: the keychain may take its whole
    // time-out, and nothing above needs them (the root model is fixed up once they are
    // known).
    if (options_->loadCredsAtStart) settleCredentials();
}

QCoro::Task<void> AppStore::sweepUnfinishedBlobs() {
    // The partial files of blobs that a killed or crashed run was writing go, off this
    // thread; those another program sharing the notebook is still writing stay. So do the
    // temporary copies of audio such a run left (those another instance uses stay), and the
    // whole files an earlier run wrote and ended before any artifact named them (a photo
    // stored as the program was ended): those a caller holds until its artifact is stored
    // stay. A notebook another program keeps locked keeps them until a later start.
    QPointer<AppStore> self(this);
    const QString blobs = Config::blobDir();
    auto sweeping = inBackground([blobs, db = db_] {
        removeStaleTempAudio();
        const int partial = removeUnfinishedBlobs(blobs);
        try {
            db->removeUnnamedBlobs(blobs);
        } catch (const std::exception&) {
            // Tried again at the next start.
        }
        return partial;
    });
    const int removed = co_await std::move(sweeping);
    if (self && removed > 0) Q_EMIT self->partialBlobsRemoved(removed);
}

void AppStore::makeServices() {
    exports_ = new ExportService(db_, *this, [this] { return folders_; }, this);
    guide_ = new GuideService({.db = db_,
                               .writer = *writer_,
                               .spellTiers = *spellTierStore_,
                               .models = *this,
                               .reloadFolders = [this] { reloadFolders(); }},
                              this);
    media_ = new MediaService(db_, *writer_, *this, *this, this);
    imports_ = new ImportService(*writer_, *media_, *this, *this, *this, this);
    transcription_ = new TranscriptionService({.writer = *writer_,
                                               .imports = *imports_,
                                               .toasts = *this,
                                               .selection = *this,
                                               .models = *this,
                                               .readArtifact = media_->artifactReader()},
                                              options_->makeTranscriber, this);
    maps_ = new MapBlockService(*writer_, *this, *this, options_->mapSettings, options_->location, this);
    ingest_ = new IngestService({.db = db_, .writer = *writer_, .toasts = *this, .selection = *this, .models = *this},
                                {options_->youtube, options_->fetchGuard, options_->makeYouTubeTranscriber}, this);
}

QCoro::Task<void> AppStore::loadExternalServers() {
    QPointer<ExternalMCPHost> host(externalMCPHost_);
    if (host && options_->startsExternalServers) co_await host->load();
}

QCoro::Task<void> AppStore::reloadExternalServers() {
    QPointer<ExternalMCPHost> host(externalMCPHost_);
    if (host && options_->startsExternalServers) co_await host->reload();
}

void AppStore::applyLegacyDefaultModel() {
    QSettings settings;
    const QString legacy = settings.value(settingskeys::legacyDefaultModel).toString();
    if (legacy.isEmpty()) return;
    const std::optional<Spell> root = spellTierStore_->readSpell(SpellTier::root());
    if (!root || root->model.trimmed().isEmpty()) {
        try {
            spellTierStore_->writeModel(SpellTier::root(), legacy);
        } catch (const std::exception&) {
            // The move is a convenience; the root spell stays as it was.
        }
    }
    settings.remove(settingskeys::legacyDefaultModel);
}

void AppStore::registerObservers() {
    AppNotifier& n = AppNotifier::instance();
    // Queued: each reaction runs in a later turn of the event loop, and not at all once
    // the store is gone.
    // Writes come in bursts (an agent run, a script driving the tool server): the card
    // list is reloaded once for all the writes announced within a short while, rather
    // than once per write, which would re-read every card after every tool call.
    mutationReload_ = new QTimer(this);
    mutationReload_->setSingleShot(true);
    mutationReload_->setInterval(kMutationReloadDelayMs);
    connect(mutationReload_, &QTimer::timeout, this, [this] { loadCards(); });
    connect(
        &n, &AppNotifier::appStoreMutated, this,
        [this] {
            if (!mutationReload_->isActive()) mutationReload_->start();
        },
        Qt::QueuedConnection);
    connect(
        &n, &AppNotifier::appStoreSelectCard, this,
        [this](const QVariantMap& info) {
            const QVariant id = info.value(QStringLiteral("cardID"));
            if (id.typeId() == QMetaType::QString) {
                setSelection(SidebarSelection::card(id.toString()));
            } else {
                setSelection(std::nullopt);
            }
        },
        Qt::QueuedConnection);
    connect(
        &n, &AppNotifier::appStoreNotify, this,
        [this](const QVariantMap& info) {
            const QVariant text = info.value(QStringLiteral("text"));
            setToastMessage(text.typeId() == QMetaType::QString ? std::optional<QString>(text.toString())
                                                                 : std::nullopt);
        },
        Qt::QueuedConnection);
    connect(&n, &AppNotifier::mcpReloadNeeded, this, [this] { reloadExternalServers(); }, Qt::QueuedConnection);
    // A tool wrote a spell tier: what shows the model in use (the badge, the sidebar's
    // locks) reads the tiers again.
    connect(
        &n, &AppNotifier::spellTierWritten, this, [this] { raiseModelRevision(); }, Qt::QueuedConnection);
    connect(
        &n, &AppNotifier::applicationBecameActive, this,
        [this] {
            // Only what changed since the last load is read; when another process wrote
            // meanwhile the database says so and the list is read whole.
            loadCards();
            pingCustomEndpointIfConfigured();
            if (otherWritersTimer_) {
                otherWritersTimer_->start();
                checkOtherWriters();
            }
        },
        Qt::QueuedConnection);
    if (options_->keepsCardList && options_->watchesOtherWriters) {
        // Other programs (an MCP client through "--mcp-serve", say) write while the window
        // stays active: a cheap look once a second tells, and the list and the open cards
        // follow. While the application is not active nobody looks; becoming active loads.
        otherWritersTimer_ = new QTimer(this);
        otherWritersTimer_->setInterval(kOtherWritersCheckMs);
        connect(otherWritersTimer_, &QTimer::timeout, this, &AppStore::checkOtherWriters);
        otherWritersTimer_->start();
        connect(
            &n, &AppNotifier::applicationBecameInactive, this,
            [this] {
                if (otherWritersTimer_) otherWritersTimer_->stop();
            },
            Qt::QueuedConnection);
    }
}

// ---- fields -----------------------------------------------------------------------------

void AppStore::setPromptHistory(const QStringList& history) {
    if (promptHistory_ == history) return;
    promptHistory_ = history;
    Q_EMIT promptHistoryChanged();
}

void AppStore::setSelection(const std::optional<SidebarSelection>& selection) {
    const bool changed = selection_ != selection;
    selection_ = selection;
    {
        std::lock_guard lock(mirror_->mutex);
        mirror_->activeCardID = selection && selection->isCard() ? std::optional(selection->id) : std::nullopt;
        mirror_->activeFolderID = selection && selection->isFolder() ? std::optional(selection->id) : std::nullopt;
    }
    if (changed) Q_EMIT selectionChanged();
}

void AppStore::setSearchQuery(const QString& query) {
    if (searchQuery_ == query) return;
    searchQuery_ = query;
    Q_EMIT searchQueryChanged();
}

void AppStore::setSortOrder(CardSortOrder order) {
    const bool changed = sortOrder_ != order;
    sortOrder_ = order;
    if (changed) Q_EMIT sortOrderChanged();
    if (const auto why = saveSetting(settingskeys::cardSortOrder, rawValue(order))) {
        setToastMessage(settingNotSavedText(*why));
    }
    stableOrderApplied_.reset();
    loadCards();
}

void AppStore::setTrashedCards(const QList<CardRecord>& cards) {
    if (trashedCards_ == cards) return;
    trashedCards_ = cards;
    Q_EMIT trashedCardsChanged();
}

void AppStore::setTrashedBlocks(const QList<BlockTrashEntry>& entries) {
    const auto same = [](const BlockTrashEntry& a, const BlockTrashEntry& b) {
        return a.id == b.id && a.cardID == b.cardID && a.blockJSON == b.blockJSON && a.deletedAt == b.deletedAt;
    };
    if (std::equal(trashedBlocks_.begin(), trashedBlocks_.end(), entries.begin(), entries.end(), same)) return;
    trashedBlocks_ = entries;
    Q_EMIT trashedBlocksChanged();
}

void AppStore::setActiveSession(std::shared_ptr<LiveTranscriptionSession> session) {
    if (activeSession_ == session) return;
    // Swapped first: whatever the release of the old session sets off sees the new value.
    std::shared_ptr<LiveTranscriptionSession> previous = std::exchange(activeSession_, std::move(session));
    Q_EMIT activeSessionChanged();
}

void AppStore::setToastMessage(const std::optional<QString>& message) {
    if (toastMessage_ == message) return;
    toastMessage_ = message;
    Q_EMIT toastMessageChanged();
}

void AppStore::setHasCompletedOnboarding(bool done) {
    const bool changed = hasCompletedOnboarding_ != done;
    hasCompletedOnboarding_ = done;
    if (const auto why = saveSetting(settingskeys::onboardingComplete, done))
        setToastMessage(settingNotSavedText(*why));
    if (changed) Q_EMIT hasCompletedOnboardingChanged();
}

std::optional<QString> AppStore::activeCardIDForMCP() const {
    std::lock_guard lock(mirror_->mutex);
    return mirror_->activeCardID;
}

std::optional<QString> AppStore::activeFolderIDForMCP() const {
    std::lock_guard lock(mirror_->mutex);
    return mirror_->activeFolderID;
}

bool AppStore::currentBackendIsLocalForMCP() const {
    std::lock_guard lock(mirror_->mutex);
    return mirror_->currentBackendIsLocal;
}

void AppStore::setCurrentBackendIsLocalForMCP(bool local) {
    bool changed;
    {
        std::lock_guard lock(mirror_->mutex);
        changed = mirror_->currentBackendIsLocal != local;
        mirror_->currentBackendIsLocal = local;
    }
    if (changed) Q_EMIT currentBackendIsLocalForMCPChanged();
}

void AppStore::setAgentRunner(AgentRunner* runner) {
    if (agentRunner_ == runner) return;
    AgentRunner* previous = agentRunner_;
    agentRunner_ = runner;
    // A runner that is not parked in the pool (the first runner) is released.
    if (previous && std::find(runnerPool_.cbegin(), runnerPool_.cend(), previous) == runnerPool_.cend()) {
        previous->deleteLater();
    }
    Q_EMIT agentRunnerChanged();
}

// ---- models -----------------------------------------------------------------------------

std::optional<ModelID> AppStore::usableModel(const SpellTier& tier) const {
    std::optional<Spell> spell;
    try {
        spell = spellTierStore_->readSpell(tier);
    } catch (const std::exception&) {
        return std::nullopt;  // an id that cannot name a tier file
    }
    if (!spell || isHorizontalBlank(spell->model)) return std::nullopt;
    return ModelID::fromQualified(spell->model);
}

ModelID AppStore::resolveModel(const std::optional<QString>& cardID, const std::optional<QString>& folderID) {
    if (cardID) {
        if (auto model = usableModel(SpellTier::card(*cardID))) return *model;
    }
    std::optional<QString> folder = folderID;
    if (cardID) {
        try {
            if (const std::optional<CardPlace> card = db_->fetchCardPlace(*cardID)) folder = card->folderID;
        } catch (const std::exception&) {
            // A failed lookup counts as a card that is not stored.
        }
    }
    if (folder) {
        if (auto model = usableModel(SpellTier::folder(*folder))) return *model;
    }
    if (auto model = usableModel(SpellTier::root())) return *model;
    return pickDefaultModelID(knownCreds());
}

bool AppStore::modelBackendAvailable(const std::optional<QString>& cardID) {
    const ModelID model = resolveModel(cardID, std::nullopt);
    try {
        return BackendFactory::backend(model, knownCreds()) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

void AppStore::raiseModelRevision() {
    ++modelRevision_;
    Q_EMIT modelRevisionChanged();
}

void AppStore::writeTierModel(const SpellTier& tier, const QString& model) {
    try {
        spellTierStore_->writeModel(tier, model);
    } catch (const std::exception&) {
        // Ignored: the revision still rises so that views re-read what is stored.
    }
    raiseModelRevision();
}

QCoro::Task<std::optional<QString>> AppStore::writeTierText(SpellTier tier, QString text) {
    QPointer<AppStore> self(this);
    // Under way until the file is written or failed: the program's end waits for it.
    const UserWrites::Entry underWay = UserWrites::enter(QStringLiteral("the spell tier"));
    auto work = [tiers = *spellTierStore_, tier, text]() -> std::optional<QString> {
        try {
            tiers.writeTOML(tier, text);
            return std::nullopt;
        } catch (const std::exception& e) {
            return errorText(e);
        }
    };
    auto writing = inBackground(std::move(work));
    const std::optional<QString> error = co_await std::move(writing);
    // The tier may name another model now: the badge and the locks follow at once.
    if (self && !error) self->raiseModelRevision();
    co_return error;
}

void AppStore::setCardModel(const QString& cardID, const ModelID& modelID) {
    writeTierModel(SpellTier::card(cardID), modelID.qualified());
}

void AppStore::setFolderModel(const QString& folderID, const ModelID& modelID) {
    writeTierModel(SpellTier::folder(folderID), modelID.qualified());
}

void AppStore::clearCardModel(const QString& cardID) { writeTierModel(SpellTier::card(cardID), QString()); }

void AppStore::setDefaultModel(const ModelID& modelID) {
    QSettings().remove(settingskeys::rootModelSeeded);  // the user's choice from now on
    writeTierModel(SpellTier::root(), modelID.qualified());
}

void AppStore::adoptOnboardingDefault(const ModelID& modelID) {
    const std::optional<Spell> root = spellTierStore_->readSpell(SpellTier::root());
    const QString current = root ? root->model.trimmed() : QString();
    const QString seeded = QSettings().value(settingskeys::rootModelSeeded).toString();
    if (!current.isEmpty() && current != seeded) return;
    setDefaultModel(modelID);
}

std::optional<ModelID> AppStore::cardLockedModel(const QString& cardID) const {
    return usableModel(SpellTier::card(cardID));
}

bool AppStore::fixUpRootModel() {
    // A read that ends later (started earlier, or after a pick) judges nothing again: the
    // root model may since be the user's own choice.
    if (rootModelJudged_) return false;
    rootModelJudged_ = true;
    const Creds creds = knownCreds();
    const std::optional<Spell> root = spellTierStore_->readSpell(SpellTier::root());
    const QString model = root ? root->model : QString();
    if (!isOldDefaultModel(model)) return false;
    const QString key = creds.anthropicAPIKey.value_or(QString());
    bool blank = true;
    for (QChar c : key) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) blank = false;
    }
    if (!blank) return false;
    const ModelID fallback = pickDefaultModelID(creds);
    if (fallback.provider == provider::anthropic) return false;
    try {
        spellTierStore_->writeModel(SpellTier::root(), fallback.qualified());
        QSettings().setValue(settingskeys::rootModelSeeded, fallback.qualified());
    } catch (const std::exception&) {
        // The root spell keeps its model; the next start tries again.
        return false;
    }
    return true;
}

std::optional<QString> AppStore::selectedCardID() const {
    if (selection_ && selection_->isCard()) return selection_->id;
    return std::nullopt;
}

// ---- the program's end ------------------------------------------------------------------

void AppStore::hurryWrites() {
    cardSaves().retryAllNow();
    conversationRecords_->retryNow();
}

std::optional<Unwritten> AppStore::unwrittenWrites() const {
    std::optional<Unwritten> left;
    if (cardSaves().hasPending()) left = Unwritten::ofEdits(cardSaves().pendingFailure());
    if (const std::optional<QString> why = conversationRecords_->failure())
        Unwritten::join(left, Unwritten::ofRecords(*why));
    Unwritten::join(left, UserWrites::unwritten());
    // A card write on its way on a worker: what it leaves is known once it ended.
    if (left && cardSaves().isWriting()) left->trying = true;
    return left;
}

// ---- runners ----------------------------------------------------------------------------

AppMCPCallbacks AppStore::toolServerCallbacks() const {
    const std::weak_ptr<Mirror> weak = mirror_;
    AppMCPCallbacks callbacks;
    callbacks.onMutation = [weak] {
        if (weak.lock()) AppNotifier::postMutated();
    };
    callbacks.onSpellTierWritten = [weak] {
        if (weak.lock()) AppNotifier::postSpellTierWritten();
    };
    // A tool's card write reaches the card list as the writer's row update, not as a
    // reload; a store that keeps no card list has no row to update and keeps hearing of
    // them through onMutation.
    if (options_->keepsCardList) {
        callbacks.onCardWritten = [writer = QPointer<CardWriter>(writer_)](const CardRecord& card,
                                                                           std::uint64_t revision) {
            // The pointer is only read on the main thread, where the writer lives and dies;
            // the notifier lives as long as the program.
            QMetaObject::invokeMethod(
                &AppNotifier::instance(),
                [writer, card, revision] {
                    if (writer) writer->announceWrite(card, revision);
                },
                Qt::QueuedConnection);
        };
    }
    callbacks.activeCardID = [weak]() -> std::optional<QString> {
        const auto mirror = weak.lock();
        if (!mirror) return std::nullopt;
        std::lock_guard lock(mirror->mutex);
        return mirror->activeCardID;
    };
    callbacks.activeFolderID = [weak]() -> std::optional<QString> {
        const auto mirror = weak.lock();
        if (!mirror) return std::nullopt;
        std::lock_guard lock(mirror->mutex);
        return mirror->activeFolderID;
    };
    callbacks.selectCard = [weak](const QString& id) {
        if (weak.lock()) AppNotifier::postSelectCard(id);
    };
    callbacks.notify = [weak](const QString& text) {
        if (weak.lock()) AppNotifier::postNotify(text);
    };
    callbacks.currentBackendIsLocal = [weak] {
        const auto mirror = weak.lock();
        if (!mirror) return false;
        std::lock_guard lock(mirror->mutex);
        return mirror->currentBackendIsLocal;
    };
    return callbacks;
}

AgentRunner* AppStore::makeRunner() {
    auto* runner = new AgentRunner(db_, *spellTierStore_, options_->runner, this);
    runner->setConversationRecords(conversationRecords_);
    runner->setAppStore(this);
    runner->setExternalMCPHost(externalMCPHost_);
    QPointer<AppStore> self(this);
    runner->setOnTurnBackendChanged([self](bool local) {
        if (self) self->setCurrentBackendIsLocalForMCP(local);
    });
    // The image tool downloads under the store's guard, as page and image ingest do.
    AppMCPServerSeams seams;
    seams.fetchGuard = options_->fetchGuard;
    runner->setMcpServer(AppMCPServer::build(db_, *spellTierStore_, toolServerCallbacks(), std::move(seams)));
    return runner;
}

void AppStore::activateRunner(const QString& cardID) {
    if (agentRunner_->currentCardID() == cardID) return;
    if (const auto& current = agentRunner_->currentCardID()) {
        runnerPool_.insert(*current, agentRunner_);
        Q_EMIT runnerPoolChanged();
    }
    AgentRunner* runner = runnerPool_.value(cardID, nullptr);
    if (!runner) {
        runner = makeRunner();
        runner->loadConversation(cardID);
    }
    setAgentRunner(runner);
}

void AppStore::activateFolderRunner(const QString& folderID) {
    const QString key = QStringLiteral("folder:") + folderID;
    if (const auto& current = agentRunner_->currentCardID()) {
        runnerPool_.insert(*current, agentRunner_);
        Q_EMIT runnerPoolChanged();
    }
    if (AgentRunner* pooled = runnerPool_.value(key, nullptr)) {
        setAgentRunner(pooled);
        return;
    }
    AgentRunner* runner = makeRunner();
    runner->clearConversation();
    runner->setContextFolderID(folderID);
    runnerPool_.insert(key, runner);
    Q_EMIT runnerPoolChanged();
    setAgentRunner(runner);
}

// ---- custom endpoint --------------------------------------------------------------------

QCoro::Task<std::optional<Creds>> AppStore::loadCredsInBackground() {
    // The keychain answers over D-Bus and may take up to its time-out: the event loop
    // runs on meanwhile.
    QPointer<AppStore> self(this);
    // Reads may end out of order (the keychain answers each in its own time): the store
    // keeps what the latest-started read that ended found, never an older read's.
    const quint64 read = startCredsRead();
    std::optional<Creds> creds;
    try {
        // Named, not a temporary inside co_await: GCC 12 destroys such a temporary twice.
        auto load = [loader = options_->loadCreds] {
            return loader ? loader() : Config::loadCreds(Config::configDir(), Config::defaultKeychainService);
        };
        auto task = inBackground(std::move(load));
        creds = co_await std::move(task);
    } catch (const std::exception&) {
        // Unreadable keychain: the caller sees none; knownCreds() keeps the last good set.
        co_return std::nullopt;
    }
    if (self && creds) self->noteLoadedCreds(*creds, read);
    co_return creds;
}

bool AppStore::noteLoadedCreds(const Creds& creds, quint64 read) {
    if (read <= credsReadKept_) return false;  // a read started later has ended already
    credsReadKept_ = read;
    const bool changed = knownCreds_ != creds;
    knownCreds_ = creds;
    // Whichever read brings the keys first judges the root model: the start's may have
    // given up behind a silent keychain, and a prompt's read then finds them.
    const bool moved = fixUpRootModel();
    if (!changed && !moved) return false;
    // Raised once the root spell holds its model: what shows the model reads it again.
    raiseModelRevision();
    return true;
}

QCoro::Task<void> AppStore::settleCredentials() {
    // The read judges the root model when it is the first to bring the keys.
    auto loading = loadCredsInBackground();
    co_await std::move(loading);
}

QCoro::Task<void> AppStore::pingCustomEndpointIfConfigured() {
    QPointer<AppStore> self(this);
    const std::optional<Creds> creds = co_await loadCredsInBackground();
    if (!self || !creds) co_return;
    const QString model = QSettings().value(settingskeys::customEndpointModel).toString();
    if (!creds->customBaseURL || isHorizontalBlank(*creds->customBaseURL) || model.isEmpty()) co_return;

    QString text = creds->customBaseURL->trimmed();
    const QString lower = text.toLower();
    if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://"))) {
        text.prepend(QStringLiteral("http://"));
    }
    if (text.endsWith(QLatin1Char('/'))) text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) co_return;

    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    const QString customProvider = provider::custom;
    const QString key = creds->customAPIKey.value_or(QString());
    auto verifying = ProviderVerifier::shared().verify(customProvider, key, url);
    const ProviderVerification result = co_await std::move(verifying);
    if (!self) co_return;
    QSettings settings;
    settings.setValue(settingskeys::customEndpointVerified, result.isVerified());
    settings.setValue(settingskeys::customEndpointLastTestAt, Clock::now());
}

QCoro::Task<BackupResult> AppStore::backUpToS3(S3Config config, BackupProgress onProgress) {
    const std::shared_ptr<AppDatabase> database = db_;
    co_return co_await runS3Backup(std::move(config), *database, std::move(onProgress));
}

}  // namespace qn
