// The connection pool: pragmas, one writer and up to five readers, snapshots, busy
// behaviour, nesting and rollback.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <functional>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"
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

    // Held past the bound: the honest busy error, after the bound and not long after.
    other.execute("BEGIN IMMEDIATE");
    const auto busyAfter = [&](int minMs, int maxMs) {
        QElapsedTimer timer;
        timer.start();
        try {
            pool.write(insert);
            ADD_FAILURE() << "wrote past another connection's write lock";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.isBusy()) << e.message().toStdString();
            EXPECT_TRUE(e.message().startsWith("database is locked")) << e.message().toStdString();
        }
        EXPECT_GE(timer.elapsed(), minMs);
        EXPECT_LT(timer.elapsed(), maxMs);
    };
    std::async(std::launch::async, [&] { busyAfter(400, 3000); }).get();
    busyAfter(50, 390);  // this thread is the application's main thread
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
    busyAfter(50, 390);
    letGo.set_value();
    holder.get();
    EXPECT_EQ(count(), 2);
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

// A side file that is another name of some other file is not the notebook's: it is left
// as it is (mode and bytes), every write says why, and once it is gone writes work again.
TEST_F(ConnectionPoolTest, SideFilesThatAreNotOursAreLeftAlone) {
    pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (1)"); });
    pool_.reset();  // the last connection removes the side files
    const QString wal = path_ + "-wal";
    ASSERT_FALSE(QFile::exists(wal));
    const QByteArray words = "the user's own words, kept read-only\n";
    const QString kept = dir_.filePath("kept.txt");
    struct Case {
        const char* name;
        std::function<int()> make;
        const char* why;
        bool opens;  // SQLite itself opens no log that is a symbolic link
    };
    const std::vector<Case> cases{
        {"hard link", [&] { return ::link(QFile::encodeName(kept).constData(), QFile::encodeName(wal).constData()); },
         "is a hard link to another file", true},
        {"symbolic link",
         [&] { return ::symlink(QFile::encodeName(kept).constData(), QFile::encodeName(wal).constData()); },
         "is a symbolic link", false},
    };
    qint64 rows = 1;
    const auto insert = [this] { pool_->write([](sql::Connection& db) { db.execute("INSERT INTO t VALUES (2)"); }); };
    const auto keptIsIntact = [&] {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0400u);
        EXPECT_EQ(st.st_size, words.size());
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), words);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(kept);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(words);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0400), 0);
        ASSERT_EQ(c.make(), 0);
        const QString why = wal + " " + c.why + ", which is left as it is";
        if (c.opens) {
            pool_ = std::make_unique<sql::ConnectionPool>(path_);
            EXPECT_EQ(count(), rows);  // reading goes on
            for (int attempt = 0; attempt < 2; ++attempt) {
                try {
                    insert();
                    ADD_FAILURE() << "wrote through a side file that is not the notebook's";
                } catch (const SideFileError& e) {
                    EXPECT_EQ(e.code(), SQLITE_READONLY);
                    EXPECT_EQ(e.message(), "the notebook cannot be written: " + why);
                }
            }
        } else {
            try {
                sql::ConnectionPool refused(path_);
                ADD_FAILURE() << "opened with a log that is a symbolic link";
            } catch (const DatabaseOpenError& e) {
                EXPECT_TRUE(e.message().endsWith("; " + why)) << e.message().toStdString();
            }
        }
        keptIsIntact();
        // Put right: the pool (the same one, when it opened) writes again, into a log of its own.
        ASSERT_EQ(::unlink(QFile::encodeName(wal).constData()), 0);
        if (!pool_) pool_ = std::make_unique<sql::ConnectionPool>(path_);
        EXPECT_NO_THROW(insert());
        EXPECT_EQ(count(), ++rows);
        keptIsIntact();
        pool_.reset();
        ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0600), 0);
    }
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
