// The connection pool: pragmas, one writer and up to five readers, snapshots, busy
// behaviour, nesting and rollback.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "core/WritesEnd.h"
#include "store/ConnectionPool.h"
#include "support/ImmutableFile.h"
#include "support/TestEnv.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::test {
namespace {

class ConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.filePath("pool.sqlite");
        pool_ = std::make_unique<sql::ConnectionPool>(path_);
        pool_->write([](sql::Connection& db) { db.execute("CREATE TABLE t (n INTEGER)"); });
    }
    qint64 count() {
        return pool_->read([](sql::Connection& db) { return db.queryInt64("SELECT COUNT(*) FROM t"); });
    }
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<sql::ConnectionPool> pool_;
};

TEST_F(ConnectionPoolTest, ConnectionsCarryThePragmas) {
    pool_->write([](sql::Connection& db) {
        EXPECT_EQ(db.queryText("PRAGMA journal_mode"), QStringLiteral("wal"));
        EXPECT_EQ(db.queryInt64("PRAGMA synchronous"), 1);  // NORMAL
        EXPECT_EQ(db.queryInt64("PRAGMA foreign_keys"), 1);
        EXPECT_EQ(db.queryInt64("PRAGMA busy_timeout"), 0);
    });
    pool_->read([](sql::Connection& db) {
        EXPECT_EQ(db.queryInt64("PRAGMA foreign_keys"), 1);
        EXPECT_EQ(db.queryInt64("PRAGMA busy_timeout"), 10000);
        EXPECT_THROW(db.execute("INSERT INTO t VALUES (1)"), DatabaseError);
    });
}

TEST_F(ConnectionPoolTest, AFailedWriteRollsBackWhole) {
    EXPECT_THROW(pool_->write([](sql::Connection& db) {
        db.execute("INSERT INTO t VALUES (1)");
        db.execute("INSERT INTO no_such_table VALUES (1)");
    }),
                 DatabaseError);
    EXPECT_THROW(pool_->write([](sql::Connection& db) {
        db.execute("INSERT INTO t VALUES (2)");
        throw std::runtime_error("caller gave up");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(), 0);
    pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (3)"); });
    EXPECT_EQ(count(), 1);
}

TEST_F(ConnectionPoolTest, ReadsNeitherWaitForNorSeeAnOpenWrite) {
    std::promise<void> inserted, readDone;
    std::thread writer([&] {
        pool_->write([&](sql::Connection& db) {
            db.execute("INSERT INTO t VALUES (1)");
            inserted.set_value();
            readDone.get_future().wait();
        });
    });
    inserted.get_future().wait();
    EXPECT_EQ(count(), 0);  // runs while the write transaction is open
    readDone.set_value();
    writer.join();
    EXPECT_EQ(count(), 1);
}

TEST_F(ConnectionPoolTest, ANestedReadSharesTheOuterSnapshot) {
    pool_->read([&](sql::Connection& outer) {
        EXPECT_EQ(outer.queryInt64("SELECT COUNT(*) FROM t"), 0);
        std::thread([&] { pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); }); }).join();
        pool_->read([&](sql::Connection& inner) {
            EXPECT_EQ(&inner, &outer);
            EXPECT_EQ(inner.queryInt64("SELECT COUNT(*) FROM t"), 0);
        });
    });
    EXPECT_EQ(count(), 1);
    EXPECT_THROW(pool_->write([&](sql::Connection&) { pool_->write([](sql::Connection&) {}); }), DatabaseError);
}

// Writes joined into one: each inner write in a savepoint of its own, reads seeing what
// was written so far, nothing seen elsewhere nor landed until the whole ends, and nothing
// at all when the whole throws.
TEST_F(ConnectionPoolTest, WritesJoinedIntoOneLandTogetherOrNotAtAll) {
    pool_->writeJoined([&](sql::Connection&) {
        pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); });
        EXPECT_EQ(count(), 1) << "a read inside sees it";
        EXPECT_THROW(pool_->write([](sql::Connection& db) {
            db.execute("INSERT INTO t VALUES (2)");
            throw std::runtime_error("this one gave up");
        }),
                     std::runtime_error);
        EXPECT_EQ(count(), 1) << "only the write that threw is undone";
        // Another thread sees nothing of it yet.
        qint64 seenElsewhere = -1;
        std::thread([&] { seenElsewhere = count(); }).join();
        EXPECT_EQ(seenElsewhere, 0);
        pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (4)"); });
    });
    EXPECT_EQ(count(), 2);
    EXPECT_THROW(pool_->writeJoined([&](sql::Connection&) {
        pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (5)"); });
        throw std::runtime_error("the whole gave up");
    }),
                 std::runtime_error);
    EXPECT_EQ(count(), 2);
    // Outside it, a write inside a write is refused as before.
    EXPECT_THROW(pool_->write([&](sql::Connection&) { pool_->write([](sql::Connection&) {}); }),
                 DatabaseError);
}

// Five reads held inside the pool at the same time, which takes all five reader places,
// until release() (at the latest when it goes out of scope).
class FiveHeldReaders {
public:
    explicit FiveHeldReaders(sql::ConnectionPool& pool) {
        for (int i = 0; i < 5; ++i) {
            holders_.emplace_back([this, &pool] {
                pool.read([this](sql::Connection& db) {
                    db.queryInt64("SELECT COUNT(*) FROM t");
                    ++inside_;
                    released_.wait();
                });
            });
        }
    }
    ~FiveHeldReaders() { release(); }
    FiveHeldReaders(const FiveHeldReaders&) = delete;
    FiveHeldReaders& operator=(const FiveHeldReaders&) = delete;

    // Whether all five got inside within the time allowed.
    bool allInside() { return waitUntil([this] { return inside_ == 5; }, 10000); }

    void release() {
        if (holders_.empty()) return;
        release_.set_value();
        for (std::thread& t : holders_) t.join();
        holders_.clear();
    }

private:
    std::atomic<int> inside_{0};
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::vector<std::thread> holders_;
};

TEST_F(ConnectionPoolTest, AtMostFiveReadersAtOnce) {
    FiveHeldReaders held(*pool_);
    ASSERT_TRUE(held.allInside());
    std::atomic<bool> sixthDone{false};
    std::thread sixth([&] {
        pool_->read([&](sql::Connection& db) { db.queryInt64("SELECT 1"); });
        sixthDone = true;
    });
    // The sixth read waits for a free reader (checked for a moment only; it must not finish).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(sixthDone);
    held.release();
    sixth.join();
    EXPECT_TRUE(sixthDone);
}

// Five reads inside the pool at the same time, which needs all five reader places.
void expectFiveReadersAtOnce(sql::ConnectionPool& pool) {
    FiveHeldReaders held(pool);
    EXPECT_TRUE(held.allInside());
}

TEST_F(ConnectionPoolTest, ReadersThatFailToOpenGiveTheirPlaceBack) {
    // New readers are opened while the file keeps vanishing and coming back, so some fail
    // to open while others, on other threads, succeed.
    for (int round = 0; round < 25; ++round) {
        sql::ConnectionPool pool(path_);
        std::atomic<bool> go{false}, done{false};
        std::atomic<int> failed{0}, succeeded{0};
        std::thread toggler([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; !done; ++i) {
                const bool away = i % 2 == 0;
                ASSERT_TRUE(away ? QFile::rename(path_, path_ + ".away") : QFile::rename(path_ + ".away", path_));
                std::this_thread::yield();
            }
            if (QFile::exists(path_ + ".away")) {
                ASSERT_TRUE(QFile::rename(path_ + ".away", path_));
            }
        });
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 4; ++i) {
                    try {
                        pool.read([](sql::Connection& db) { return db.queryInt64("SELECT COUNT(*) FROM t"); });
                        ++succeeded;
                    } catch (const DatabaseError&) {
                        ++failed;
                    }
                }
            });
        }
        go = true;
        for (std::thread& t : readers) t.join();
        done = true;
        toggler.join();
        EXPECT_EQ(failed + succeeded, 8 * 4);
        // Whatever failed on the way, all five places are usable afterwards.
        expectFiveReadersAtOnce(pool);
    }
}

// Another connection (as another program would) holds the write lock. A write off the
// main thread waits for it up to its bound and goes through when it is released in time,
// and fails with the busy error ("database is locked") when it is not; a write on the
// main thread gives up after its much shorter bound, also when it waits for a write of
// another thread of this process.
TEST_F(ConnectionPoolTest, AWriteWaitsABoundedTimeForAnotherConnectionsLock) {
    std::promise<void> met;
    std::atomic<bool> once = false;
    sql::ConnectionPool::Options options;
    options.writerBusyTimeoutMs = 400;
    options.mainThreadWriterWaitMs = 50;
    options.onFirstBusy = [&] {
        if (!once.exchange(true)) met.set_value();
    };
    sql::ConnectionPool pool(path_, options);
    const auto insert = [](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); };
    sql::Connection other(path_);

    // Released while the worker waits: written, no error.
    other.execute("BEGIN IMMEDIATE");
    auto waited = std::async(std::launch::async, [&] { pool.write(insert); });
    met.get_future().wait();
    other.execute("COMMIT");
    EXPECT_NO_THROW(waited.get());
    EXPECT_EQ(count(), 1);

    // Held past the bound: the busy error, saying who held the notebook for how long,
    // after the bound and not long after.
    other.execute("BEGIN IMMEDIATE");
    const auto busyAfter = [&](int minMs, int maxMs, const QString& text) {
        QElapsedTimer timer;
        timer.start();
        try {
            pool.write(insert);
            ADD_FAILURE() << "wrote past another connection's write lock";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.isBusy()) << e.message().toStdString();
            EXPECT_EQ(e.message(), text);
        }
        EXPECT_GE(timer.elapsed(), minMs);
        EXPECT_LT(timer.elapsed(), maxMs);
    };
    const QString heldByAnother = "the notebook is busy: another program kept it locked for longer than %1 seconds "
                                  "(database is locked)";
    std::async(std::launch::async, [&] { busyAfter(400, 3000, heldByAnother.arg("0.4")); }).get();
    busyAfter(50, 390, heldByAnother.arg("0.05"));  // this thread is the application's main thread
    EXPECT_EQ(count(), 1);  // readers are not blocked by the other writer either
    other.execute("COMMIT");

    // The main thread waiting for this process's writer, held by another thread.
    std::promise<void> holding;
    std::promise<void> letGo;
    auto holder = std::async(std::launch::async, [&] {
        pool.write([&](sql::Connection& db) {
            insert(db);
            holding.set_value();
            letGo.get_future().wait();
        });
    });
    holding.get_future().wait();
    busyAfter(50, 390, "the notebook is busy: a write under way kept it locked for longer than 0.05 seconds "
                       "(database is locked)");
    letGo.set_value();
    holder.get();
    EXPECT_EQ(count(), 2);
}

// A write of the window's thread that gives up behind a worker's write names whoever
// holds the notebook: another program when the worker's write is itself waiting for that
// program's lock; this process's write once a write that never met a lock holds it.
TEST_F(ConnectionPoolTest, AWriteThatGaveUpBehindAWorkerNamesWhomTheWorkerWaitsFor) {
    std::promise<void> met;
    std::atomic<bool> once = false;
    sql::ConnectionPool::Options options;
    options.writerBusyTimeoutMs = 30000;
    options.mainThreadWriterWaitMs = 50;
    options.onFirstBusy = [&] {
        if (!once.exchange(true)) met.set_value();
    };
    sql::ConnectionPool pool(path_, options);
    const auto insert = [](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); };
    const auto gaveUpSaying = [&](const char* holder) {
        try {
            pool.write(insert);
            ADD_FAILURE() << "wrote while a worker held the writer";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.isBusy());
            EXPECT_EQ(e.message(),
                      QStringLiteral("the notebook is busy: %1 kept it locked for longer than 0.05 "
                                     "seconds (database is locked)")
                          .arg(QLatin1String(holder)));
        }
    };

    sql::Connection other(path_);
    other.execute("BEGIN IMMEDIATE");
    auto waiting = std::async(std::launch::async, [&] { pool.write(insert); });
    met.get_future().wait();  // the worker holds the writer and waits for the other program
    gaveUpSaying("another program");
    other.execute("COMMIT");
    EXPECT_NO_THROW(waiting.get());

    // The next holder has met no lock: the words are the process's own again.
    std::promise<void> holding;
    std::promise<void> letGo;
    auto holder = std::async(std::launch::async, [&] {
        pool.write([&](sql::Connection& db) {
            insert(db);
            holding.set_value();
            letGo.get_future().wait();
        });
    });
    holding.get_future().wait();
    gaveUpSaying("a write under way");
    letGo.set_value();
    holder.get();
    EXPECT_EQ(count(), 2);
}

// The number that tells other programs' commits apart, asked on the window's thread while
// a worker's write holds the writer (a card of many megabytes being written): the number
// last read comes back at once, without waiting for that write; once the writer is free
// the file's own number is read again, and it has moved with the other program's commit.
TEST_F(ConnectionPoolTest, OtherProgramsVersionOnTheWindowThreadDoesNotWaitForAWorkersWrite) {
    sql::ConnectionPool::Options options;
    options.mainThreadWriterWaitMs = 30000;  // a wait, had it waited, the test would not outlast
    sql::ConnectionPool pool(path_, options);
    const qint64 first = pool.otherProgramsVersion();
    EXPECT_EQ(pool.otherProgramsVersion(), first) << "this pool's writes and looks move nothing";

    sql::Connection other(path_);
    other.execute("CREATE TABLE u (n INTEGER)");  // another program commits
    std::promise<void> holding;
    std::promise<void> letGo;
    auto holder = std::async(std::launch::async, [&] {
        pool.write([&](sql::Connection& db) {
            db.execute("INSERT INTO t VALUES (1)");
            holding.set_value();
            letGo.get_future().wait();
        });
    });
    holding.get_future().wait();
    EXPECT_EQ(pool.otherProgramsVersion(), first) << "the number last read, answered at once";
    letGo.set_value();
    holder.get();
    EXPECT_GT(pool.otherProgramsVersion(), first) << "read again once the writer is free";

    // A worker waits for the writer as before: it reads the file's own number.
    const qint64 now = pool.otherProgramsVersion();
    other.execute("CREATE TABLE v (n INTEGER)");
    EXPECT_GT(std::async(std::launch::async, [&] { return pool.otherProgramsVersion(); }).get(), now);
}

// In a program without windows (the headless modes) the main thread has nothing to keep
// responsive: its write waits for another program's lock as a worker's does, however short
// the window thread's bound. Here the bound is none at all, and the lock goes as soon as
// the write first meets it.
TEST_F(ConnectionPoolTest, TheMainThreadOfAProgramWithoutWindowsWaitsAsAWorkerDoes) {
    sql::Connection other(path_);
    std::atomic<int> met = 0;
    sql::ConnectionPool::Options options;
    options.writerBusyTimeoutMs = 60000;
    options.mainThreadWriterWaitMs = 0;
    options.onFirstBusy = [&] {
        ++met;
        sqlite3_exec(other.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    };
    sql::ConnectionPool pool(path_, options);
    const auto insert = [](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); };

    // With windows, this thread's write gives up at once.
    other.execute("BEGIN IMMEDIATE");
    try {
        pool.write(insert);
        ADD_FAILURE() << "the window thread waited for another program's lock";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.isBusy()) << e.message().toStdString();
    }
    EXPECT_EQ(met.load(), 1);

    struct Windowless {
        Windowless() { sql::ConnectionPool::setMainThreadDrawsWindows(false); }
        ~Windowless() { sql::ConnectionPool::setMainThreadDrawsWindows(true); }
    } windowless;
    other.execute("BEGIN IMMEDIATE");
    EXPECT_NO_THROW(pool.write(insert));
    EXPECT_EQ(met.load(), 2);
    EXPECT_EQ(count(), 1);
}

// When the program's end has come for its writes (WritesEnd: a signal's end about to say
// what is unwritten), a write waiting for another program's lock gives up then, however
// long its own wait would be: the end's words are true of it. Before that, and once the
// end is cleared, the writer waits as always.
TEST_F(ConnectionPoolTest, AWriteWaitsForNoLockPastTheWritesEnd) {
    sql::ConnectionPool::Options options;
    options.writerBusyTimeoutMs = 60000;
    sql::ConnectionPool pool(path_, options);
    const auto insert = [](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); };
    sql::Connection other(path_);
    other.execute("BEGIN IMMEDIATE");
    WritesEnd::set(QDeadlineTimer(300));
    QElapsedTimer timer;
    timer.start();
    std::async(std::launch::async, [&] {
        try {
            pool.write(insert);
            ADD_FAILURE() << "wrote past another connection's write lock";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.isBusy()) << e.message().toStdString();
        }
    }).get();
    EXPECT_GE(timer.elapsed(), 290);
    EXPECT_LT(timer.elapsed(), 30000) << "not the writer's own wait";
    // Nor does one begin once the end has come, the notebook free or not.
    other.execute("COMMIT");
    try {
        pool.write(insert);
        ADD_FAILURE() << "a write began after the writes' end";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.isBusy()) << e.message().toStdString();
    }
    EXPECT_EQ(WritesEnd::writing(), 0);
    EXPECT_EQ(count(), 0);
    WritesEnd::clear();
    // Released while a worker waits: written.
    other.execute("BEGIN IMMEDIATE");
    std::promise<void> started;
    auto waited = std::async(std::launch::async, [&] {
        started.set_value();
        pool.write(insert);
    });
    started.get_future().wait();
    other.execute("COMMIT");
    EXPECT_NO_THROW(waited.get());
    EXPECT_EQ(count(), 1);
}

// Opening meets another program's lock (a file not yet in write-ahead-log mode, whose
// switch needs the file to itself): it waits as a worker's write does, on this thread too
// (the application's main thread), and opens once the lock goes; a lock held past the
// wait fails it with words that say so.
TEST_F(ConnectionPoolTest, OpeningWaitsForAnotherProgramsLock) {
    const QString fresh = dir_.filePath("fresh.sqlite");
    sql::Connection other(fresh, sql::Connection::Mode::ReadWriteCreate);
    other.execute("CREATE TABLE t (n INTEGER)");
    other.execute("INSERT INTO t VALUES (1)");
    other.execute("BEGIN IMMEDIATE");

    sql::ConnectionPool::Options options;
    options.writerBusyTimeoutMs = 200;
    options.mainThreadWriterWaitMs = 0;  // opening waits all the same
    try {
        sql::ConnectionPool refused(fresh, options);
        ADD_FAILURE() << "opened past another program's lock";
    } catch (const DatabaseOpenError& e) {
        EXPECT_EQ(e.message().toStdString(), ("Could not open the database " + fresh +
                                   ": another program kept it locked for longer than 0.2 seconds (database is "
                                   "locked). Close the other program or try again.").toStdString());
    }

    options.writerBusyTimeoutMs = 60000;
    // The lock goes while opening waits (a rollback: the other program wrote nothing).
    options.onFirstBusy = [&] { sqlite3_exec(other.handle(), "ROLLBACK", nullptr, nullptr, nullptr); };
    std::optional<sql::ConnectionPool> pool;
    ASSERT_NO_THROW(pool.emplace(fresh, options));
    EXPECT_EQ(pool->read([](sql::Connection& db) { return db.queryInt64("SELECT count(*) FROM t"); }), 1);
    EXPECT_EQ(pool->read([](sql::Connection& db) { return db.queryText("PRAGMA journal_mode"); }), "wal");
}

// A file that could not be written when the pool opened it (as a 0444 file for its user)
// is written once it can be, by the same pool: the refused write has the connections
// opened again.
TEST_F(ConnectionPoolTest, AFileThatBecomesWritableIsWrittenWithoutOpeningItAgain) {
    pool_.reset();
    ImmutableFile locked(path_);
    if (!locked.isSet()) GTEST_SKIP() << "the file system here cannot make a file immutable";
    pool_ = std::make_unique<sql::ConnectionPool>(path_);
    EXPECT_EQ(count(), 0);  // reading works meanwhile
    const auto insert = [this] { pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); }); };
    try {
        insert();
        FAIL() << "a read-only file was written";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), SQLITE_READONLY) << e.message().toStdString();
    }
    locked.clear();
    EXPECT_NO_THROW(insert());
    EXPECT_EQ(count(), 1);
}

// A read-only run leaves "-shm" and "-wal" as read-only as the file was (SQLite makes them
// with the file's mode); once the file may be written, opening it makes them writable
// again, or SQLite would open the shared memory read-only and refuse every write.
TEST_F(ConnectionPoolTest, OpeningMakesSideFilesLeftReadOnlyWritableAgain) {
    pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); });
    const QByteArray shm = QFile::encodeName(path_ + "-shm");
    const QByteArray wal = QFile::encodeName(path_ + "-wal");
    ASSERT_TRUE(QFile::exists(path_ + "-shm"));
    ASSERT_EQ(::chmod(shm.constData(), 0444), 0);
    ASSERT_EQ(::chmod(wal.constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0640), 0);
    sql::ConnectionPool again(path_);
    struct stat st {};
    ASSERT_EQ(::stat(shm.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(wal.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NO_THROW(again.write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (2)"); }));
}

// A side file that is not the notebook's own (another name of some other file, a symbolic
// link, another user's file) is refused before SQLite opens it: SQLite would truncate the
// index and write or remove the log through it. Opening fails with the file named and
// why, the file is left as it is (bytes, mode, owner, names), and once it is put right
// the notebook opens and is written. Through a symbolic link to the notebook, the side
// files judged are those beside the real file.
TEST_F(ConnectionPoolTest, SideFilesThatAreNotOursAreRefusedAndLeftAlone) {
    pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); });
    pool_.reset();  // the last connection removes the side files
    ASSERT_FALSE(QFile::exists(path_ + "-wal"));
    ASSERT_FALSE(QFile::exists(path_ + "-shm"));
    QDir(dir_.path()).mkdir("elsewhere");
    const QString link = dir_.filePath("elsewhere/pool.sqlite");
    ASSERT_EQ(::symlink(QFile::encodeName(path_).constData(), QFile::encodeName(link).constData()), 0);
    const QByteArray words = "the user's own words\n";
    const QString text = dir_.filePath("notes.txt");
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;

    // A named pipe would hold SQLite's open of it for ever (no writer ever comes), and a
    // journal is opened by name before the log is looked at.
    enum class Kind { hardLink, symbolicLink, danglingLink, anotherUsers, namedPipe, folder };
    struct Case {
        const char* suffix;
        Kind kind;
        bool throughLink;  // the notebook opened through `link`
        const char* why;
    };
    const std::vector<Case> cases{
        {"-shm", Kind::hardLink, false, "is a hard link to another file"},
        {"-wal", Kind::hardLink, false, "is a hard link to another file"},
        {"-shm", Kind::hardLink, true, "is a hard link to another file"},
        {"-wal", Kind::symbolicLink, false, "is a symbolic link"},
        {"-shm", Kind::anotherUsers, false, "belongs to another user"},
        {"-wal", Kind::anotherUsers, true, "belongs to another user"},
        {"-wal", Kind::namedPipe, false, "is not a regular file"},
        {"-shm", Kind::folder, false, "is a folder"},
        {"-journal", Kind::namedPipe, false, "is not a regular file"},
        {"-journal", Kind::namedPipe, true, "is not a regular file"},
        {"-journal", Kind::hardLink, false, "is a hard link to another file"},
        {"-journal", Kind::symbolicLink, false, "is a symbolic link"},
        {"-journal", Kind::danglingLink, false, "is a symbolic link"},
        {"-journal", Kind::folder, false, "is a folder"},
        {"-journal", Kind::anotherUsers, false, "belongs to another user"},
    };
    const QString nowhere = dir_.filePath("nowhere");
    qint64 rows = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.throughLink ? " through a link, kind " : ", kind ") +
                     std::to_string(int(c.kind)));
        if (c.kind == Kind::anotherUsers && !root) {
            ADD_FAILURE() << "another user's file needs the tests to run as root";
            continue;
        }
        const QString side = path_ + c.suffix;
        const QByteArray sideName = QFile::encodeName(side);
        // The file whose bytes must stay: the side file itself, or what it names.
        const bool holdsWords = c.kind == Kind::hardLink || c.kind == Kind::symbolicLink || c.kind == Kind::anotherUsers;
        if (holdsWords) {
            QFile f(c.kind == Kind::anotherUsers ? side : text);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(words);
        }
        switch (c.kind) {
            case Kind::hardLink: ASSERT_EQ(::link(QFile::encodeName(text).constData(), sideName.constData()), 0); break;
            case Kind::symbolicLink:
                ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), sideName.constData()), 0);
                break;
            case Kind::danglingLink:
                ASSERT_EQ(::symlink(QFile::encodeName(nowhere).constData(), sideName.constData()), 0);
                break;
            case Kind::anotherUsers:
                ASSERT_EQ(::chown(sideName.constData(), kNobody, kNobody), 0);
                ASSERT_EQ(::chmod(sideName.constData(), 0666), 0);
                break;
            case Kind::namedPipe: ASSERT_EQ(::mkfifo(sideName.constData(), 0600), 0); break;
            case Kind::folder: ASSERT_EQ(::mkdir(sideName.constData(), 0700), 0); break;
        }
        const test::PlantedFile planted(side);

        test::expectSideFileRefused<DatabaseOpenError>(
            [&] { sql::ConnectionPool refused(c.throughLink ? link : path_); }, side, c.why);

        // Left exactly as it was: the same file under the same name, its bytes, mode and owner.
        planted.expectUnchanged();
        if (holdsWords) {
            QFile f(c.kind == Kind::anotherUsers ? side : text);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), words);
        }
        EXPECT_FALSE(QFileInfo::exists(nowhere)) << "nothing made through a dangling link";
        for (const char* other : {"-journal", "-wal", "-shm"}) {
            if (std::string(other) == c.suffix) continue;
            EXPECT_FALSE(QFileInfo::exists(path_ + other)) << "SQLite opened nothing";
        }

        // Put right: opened and written, with side files of its own.
        ASSERT_EQ(c.kind == Kind::folder ? ::rmdir(sideName.constData()) : ::unlink(sideName.constData()), 0);
        pool_ = std::make_unique<sql::ConnectionPool>(c.throughLink ? link : path_);
        EXPECT_NO_THROW(pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (2)"); }));
        EXPECT_EQ(count(), ++rows);
        pool_.reset();
    }
}

// Two writes that meet a side file that is not the notebook's at the same moment: each
// says which file from what it judged while it held the writer (nothing shared is read
// once the writer is let go). Run under ThreadSanitizer (a build with -fsanitize=thread,
// TSAN_OPTIONS=report_mutex_bugs=0 for its view of std::timed_mutex), the reading of the
// other write's judgement after the unlock shows as a data race.
TEST_F(ConnectionPoolTest, WritesRefusedForASideFileAtOnceEachSayWhy) {
    pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); });
    pool_.reset();
    ImmutableFile locked(path_);
    if (!locked.isSet()) GTEST_SKIP() << "the file system here cannot make a file immutable";
    pool_ = std::make_unique<sql::ConnectionPool>(path_);
    // A refused write has the connections opened afresh before the next: the side files
    // are judged again then.
    EXPECT_THROW(pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (2)"); }), DatabaseError);
    const QString text = dir_.filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own words\n");
    }
    const QString wal = path_ + "-wal";
    if (QFile::exists(wal)) {
        ASSERT_EQ(::unlink(QFile::encodeName(wal).constData()), 0);
    }
    ASSERT_EQ(::link(QFile::encodeName(text).constData(), QFile::encodeName(wal).constData()), 0);
    const QString expected = "the notebook cannot be written: " + wal + " is a hard link to another file, which is left as it is";
    std::atomic<int> wrong = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                try {
                    pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (3)"); });
                    ++wrong;
                } catch (const SideFileError& e) {
                    if (e.message() != expected) ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_EQ(::unlink(QFile::encodeName(wal).constData()), 0);
    locked.clear();
}

// Opened through a symbolic link, the side files repaired are those beside the database
// file itself; files of those names beside the link are not touched.
TEST_F(ConnectionPoolTest, ThroughASymbolicLinkTheRealSideFilesAreRepaired) {
    pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); });
    QDir(dir_.path()).mkdir("elsewhere");
    const QString link = dir_.filePath("elsewhere/pool.sqlite");
    ASSERT_EQ(::symlink(QFile::encodeName(path_).constData(), QFile::encodeName(link).constData()), 0);
    const QByteArray decoy = "not the notebook's\n";
    for (const char* suffix : {"-wal", "-shm"}) {
        QFile f(link + suffix);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(decoy);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(link + suffix).constData(), 0400), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path_ + suffix).constData(), 0444), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0640), 0);
    sql::ConnectionPool again(link);
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path_ + suffix).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        ASSERT_EQ(::stat(QFile::encodeName(link + suffix).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0400u);
        QFile f(link + suffix);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), decoy);
    }
    EXPECT_NO_THROW(again.write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (2)"); }));
    EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace qn::test
