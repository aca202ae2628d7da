// Views reach the notebook only through the operations of the central state and its
// services: the types a view is given hand out no way to the database, and a view does not
// even see the database's members. Checked by the compiler: this file does not build when
// a way opens again. It includes every header of src/ui (AllViewHeaders.h, generated) and
// the headers of what views are handed, and nothing of the tests' own way to the database
// (support/StoreDatabase.h).

#include <QString>
#include <functional>
#include <utility>

#include "AllViewHeaders.h"
#include "app/capture/LiveTranscriptionSession.h"
#include "app/editor/CardWorkingCopy.h"
#include "app/runner/AgentRunner.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "app/store/CardSaveQueue.h"
#include "app/store/CardWriter.h"
#include "app/store/ExportService.h"
#include "app/store/GuideService.h"
#include "app/store/ImportService.h"
#include "app/store/IngestService.h"
#include "app/store/MapBlockService.h"
#include "app/store/MediaService.h"
#include "app/store/SpellStore.h"
#include "app/store/TranscriptionService.h"
#include "mcp/ExternalMCPHost.h"

namespace qn {
class AppDatabase;
namespace sql {
class Connection;
class ConnectionPool;
}  // namespace sql
}  // namespace qn

namespace qn::test {
namespace {

// A type whose definition is seen here.
template <class T>
concept Complete = requires { sizeof(T); };

// Callable from outside the class (the access check is part of the answer).
template <class T>
concept HandsOutDatabase = requires(const T& t) { t.db(); };

template <class T>
concept ChangesCardsWithTheDatabase =
    requires(T& t, std::function<void(AppDatabase&)> write, std::function<void()> done) {
        t.change(QString(), QString(), std::move(write), std::move(done));
    };

template <class T>
concept QueuesDatabaseOperations = requires(T& t, CardSaveQueue::Operation operation) {
    t.submit(std::move(operation));
};

// The checks answer for access, not only for a name: the same member, public and private.
struct PublicDatabase {
    int db() const { return 0; }
};
class PrivateDatabase {
    int db() const { return 0; }
};
static_assert(HandsOutDatabase<PublicDatabase>);
static_assert(!HandsOutDatabase<PrivateDatabase>);
static_assert(Complete<PublicDatabase>);

// Views do not see the database, the SQLite layer or the pool.
static_assert(!Complete<AppDatabase>, "a header views include brings in store/AppDatabase.h");
static_assert(!Complete<sql::Connection>, "a header views include brings in store/Sqlite.h");
static_assert(!Complete<sql::ConnectionPool>, "a header views include brings in store/ConnectionPool.h");

// The central state keeps its database, and the card writer the database-level form of
// its card changes.
static_assert(!HandsOutDatabase<AppStore>, "AppStore::db() is callable from outside");
static_assert(!HandsOutDatabase<CardWriter>);
static_assert(!ChangesCardsWithTheDatabase<CardWriter>, "CardWriter::change is callable from outside");
// A view queues saves (merges of blocks), never a write given the database.
static_assert(!QueuesDatabaseOperations<CardSaveQueue>, "CardSaveQueue::submit(Operation) is callable from outside");
static_assert(requires(CardSaveQueue& queue, CardSaveQueue::Request request) { queue.submit(std::move(request)); });

// Nothing else a view is handed gives the database out.
static_assert(!HandsOutDatabase<AgentRunner>, "AgentRunner::db() is callable from outside");
static_assert(!HandsOutDatabase<CardWorkingCopy>);
static_assert(!HandsOutDatabase<LiveTranscriptionSession>);
static_assert(!HandsOutDatabase<SpellStore>);
static_assert(!HandsOutDatabase<ExternalMCPHost>);
static_assert(!HandsOutDatabase<ExportService>);
static_assert(!HandsOutDatabase<GuideService>);
static_assert(!HandsOutDatabase<ImportService>);
static_assert(!HandsOutDatabase<IngestService>);
static_assert(!HandsOutDatabase<MapBlockService>);
static_assert(!HandsOutDatabase<MediaService>);
static_assert(!HandsOutDatabase<TranscriptionService>);

}  // namespace
}  // namespace qn::test
