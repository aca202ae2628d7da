#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/TestSeams.h"
#include "store/Sqlite.h"

namespace qn::sql {

// One database file in write-ahead-log mode, reached through one writer connection and
// up to `maxReaders` reader connections (opened on demand). Any thread may call:
// - read() runs its function in a read transaction on a reader, on a snapshot of the last
//   committed state; reads run side by side and never wait for the writer;
// - write() runs its function in one write transaction (BEGIN IMMEDIATE) on the writer;
//   write transactions run one at a time and commit when the function returns, roll back
//   when it throws.
// A write() called from inside a write() on the same thread throws instead of deadlocking
// (inside writeJoined() it joins it); a read() inside a read() on the same thread reuses
// the outer reader (same snapshot).
//
// A write waits a bounded time for the write lock that another process (another program
// on the same notebook) holds, then fails with SQLite's busy error (DatabaseError::isBusy),
// whose text says the notebook is busy, who kept it and for how long ("... (database is
// locked)"). A write on the thread that draws the program's windows (the application's
// main thread, unless the program says it has none) waits much less, for that lock as for
// a write of another thread of this process, so a window never freezes on the database;
// long waits belong on worker threads. The main thread of a program without windows (the
// headless modes) waits as a worker does.
//
// A write refused because the file could not be written (SQLITE_READONLY: the file was
// read-only when it was opened, say) makes the next write open every connection again, so
// a notebook that became writable meanwhile is written without a restart. Opening makes the
// "-shm" and "-wal" files that a read-only run left read-only writable again (their owner
// only, when the file itself may be written). Only side files of its own are touched: the
// regular files beside the database file itself (a symbolic link to it resolved), of this
// user, with no other name. They ("-journal" too) are judged with lstat before SQLite
// opens them (which may roll a journal back and remove it, truncate the index or replay
// the log into them): while one of them is anything else (a hard link, a symbolic link,
// a folder, a named pipe or a device, another user's), it is left as it is, opening
// fails with DatabaseOpenError and a connection opened afresh, or a write, with
// SideFileError; each says which file and why, and each write judges it again.
//
// Opening waits for another program's lock as a worker's write does (the busy wait is set
// before the first statement, on any thread); only a lock held past that wait fails it,
// with an error that says so.
class ConnectionPool {
public:
    struct Options {
        int maxReaders = 5;
        // Readers wait this long for a lock held by another process.
        int readerBusyTimeoutMs = 10000;
        // The writer waits this long for a lock held by another process.
        int writerBusyTimeoutMs = 5000;
        // A write on the thread that draws the windows waits at most this long (for the
        // other process's lock and for this process's writer), if less than
        // writerBusyTimeoutMs.
        int mainThreadWriterWaitMs = 250;
        // Called on the writing thread each time a write first finds the lock taken by
        // another process (tests wait on it instead of sleeping); fixed for the pool's life.
        std::function<void()> onFirstBusy;
    };
#ifdef QN_TEST_SEAMS
    // The options of pools opened with the one-argument constructor (default: Options{}).
    // Tests set them before opening and restore them after.
    static Options& defaultOptions();
#endif

    // One wait for another program's lock that the thread drawing the windows carries on
    // over several tries of the same writes, turning its event loop between tries (a tool
    // call of the agent: the writes the user did not start wait as long as a worker's,
    // without freezing the window). While one lives on a thread, it hears of that thread's
    // writes (any pool): whether one committed, and whether one gave up on a lock (another
    // program's, or a write of this process under way) before writing anything. A write on
    // the window's thread then waits at most what is left of the writer's whole wait
    // counted from `since`, and the busy error of the try that ends the whole wait names
    // the whole wait. Lives within one synchronous stretch of its thread, never across a
    // suspension; nested ones each hear of what happens while they are the innermost.
    class LockRetry {
    public:
        explicit LockRetry(std::chrono::steady_clock::time_point since);
        ~LockRetry();
        LockRetry(const LockRetry&) = delete;
        LockRetry& operator=(const LockRetry&) = delete;
        // A write gave up on a lock, nothing was committed, and the whole wait is not over:
        // the same writes may be tried again (they wrote nothing).
        bool mayTryAgain() const { return metLock_ && !committed_ && !waitOver_; }
        // When the whole wait began.
        std::chrono::steady_clock::time_point since() const { return since_; }

    private:
        friend class ConnectionPool;
        LockRetry* outer_;
        std::chrono::steady_clock::time_point since_;
        bool committed_ = false;
        bool metLock_ = false;
        bool waitOver_ = false;
    };

    // Whether the application's main thread draws windows (true until told otherwise):
    // its writes then wait at most Options::mainThreadWriterWaitMs. A program without
    // windows says false before it opens a notebook, and its main thread waits as long as
    // a worker. For the whole process, any pool.
    static void setMainThreadDrawsWindows(bool draws);
    static bool mainThreadDrawsWindows();
    // Whether the main thread of a program without windows keeps its event loop turning
    // while a wait carried on over several tries (LockRetry) goes on (false until told
    // otherwise): each try is then held as short as on the window's thread, so what the
    // loop delivers (a signal that asks the program to end) is seen at once, while its
    // other writes still wait as a worker's. For the whole process, any pool.
    static void setMainThreadKeepsTriesShort(bool keeps);

    // Opens (and creates when missing) the file, switches it to WAL with
    // synchronous = NORMAL and foreign_keys = ON. Throws DatabaseOpenError when the file
    // cannot be opened as a database, a side file is not its own, another program holds
    // it locked past the writer's wait, or its journal mode cannot be set.
    explicit ConnectionPool(const QString& path);
    ConnectionPool(const QString& path, Options options);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    template <typename F>
    auto read(F&& f) -> std::invoke_result_t<F, Connection&> {
        ReaderLease lease(*this);
        if (lease.nested()) return f(lease.connection());
        return inTransaction(lease.connection(), Transaction::Kind::Deferred, f);
    }

    template <typename F>
    auto write(F&& f) -> std::invoke_result_t<F, Connection&> {
        return writeAs(false, std::forward<F>(f));
    }

    // One write transaction made of several: `f` runs as in write(), and each write() this
    // thread makes of this pool meanwhile joins it, in a savepoint of its own (rolled back
    // alone when it throws), and each read() reads what was written so far. Nothing of it
    // is seen by others, nor lands, until `f` returns; another program's writes wait for
    // it or come before it whole. For steps that are judged and made as one against other
    // writers (a new notebook's first content).
    template <typename F>
    auto writeJoined(F&& f) -> std::invoke_result_t<F, Connection&> {
        return writeAs(true, std::forward<F>(f));
    }

private:
    template <typename F>
    auto writeAs(bool joinable, F&& f) -> std::invoke_result_t<F, Connection&> {
        WriterLease lease(*this, Wait::usual, joinable);
        if (lease.nested()) return inSavepoint(lease.connection(), f);
        refuseAtTheWritesEnd();
        if (hooks_.beforeWrite) hooks_.beforeWrite();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
                inTransaction(lease.connection(), Transaction::Kind::Immediate, f);
                noteCommit();
                if (hooks_.afterCommit) hooks_.afterCommit();
            } else {
                auto result = inTransaction(lease.connection(), Transaction::Kind::Immediate, f);
                noteCommit();
                if (hooks_.afterCommit) hooks_.afterCommit();
                return result;
            }
        } catch (const DatabaseError& e) {
            noteWriteFailure(e);
            throw;
        }
    }

    // Runs `f` inside the transaction under way, in a savepoint: kept when it returns,
    // undone when it throws.
    template <typename F>
    static auto inSavepoint(Connection& c, F& f) -> std::invoke_result_t<F, Connection&> {
        c.execute("SAVEPOINT joined");
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
                f(c);
                c.execute("RELEASE joined");
            } else {
                auto result = f(c);
                c.execute("RELEASE joined");
                return result;
            }
        } catch (...) {
            c.execute("ROLLBACK TO joined");
            c.execute("RELEASE joined");
            throw;
        }
    }

public:
    // The writer, outside any transaction (for the migrator, which manages its own).
    // Statements commit one by one; afterCommit runs once `f` ends, also when it throws.
    // `wait`: Wait::opening waits for another program's lock as long as a worker's write
    // does, on any thread (the steps of opening the notebook, which nothing can do without);
    // Wait::ifFree takes the writer only when no write of this process holds it, else throws
    // WriterTaken at once.
    enum class Wait { usual, opening, ifFree };
    struct WriterTaken {};
    template <typename F>
    auto writeWithoutTransaction(F&& f, Wait wait = Wait::usual) -> std::invoke_result_t<F, Connection&> {
        WriterLease lease(*this, wait);
        if (lease.nested()) {
            throw DatabaseError(
                QStringLiteral("A database write was started inside another write on the same thread."));
        }
        // Statements may have committed however `f` ends.
        noteCommit();
        if (hooks_.beforeWrite) hooks_.beforeWrite();
        struct AfterCommit {
            const std::function<void()>& hook;
            ~AfterCommit() {
                if (hook) hook();
            }
        } after{hooks_.afterCommit};
        return f(lease.connection());
    }

    // Called on the writer's thread with the writer held: before each write runs, and
    // after it committed. Set once, before other threads use the pool.
    struct WriteHooks {
        std::function<void()> beforeWrite;
        std::function<void()> afterCommit;
        // A writer opened afresh (see above), before its first write.
        std::function<void(Connection&)> writerOpened;
    };
    void setWriteHooks(WriteHooks hooks) { hooks_ = std::move(hooks); }

    // "PRAGMA data_version" on a connection kept for this question alone (opened on first
    // use): the number moves whenever another connection commits to the file, this pool's
    // writer or another program's. A look at the shared memory of the file, costing the
    // same however much the file holds. Any thread; throws DatabaseError.
    qint64 dataVersion();

    // "PRAGMA data_version" asked on the writer, whose number moves with other programs'
    // commits alone, with the writer's generation above it (a writer opened afresh counts
    // anew). On the window's thread, while a write of this process holds the writer (a
    // card of many megabytes takes a while), the number last read is answered at once
    // instead of waiting: it is never newer than the file, so a comparison with it may find
    // a change already seen, never miss one. Throws DatabaseError.
    qint64 otherProgramsVersion();

    // Why a file SQLite would keep beside the database file at `path` ("-journal", "-wal",
    // "-shm") is not that database's own, judged as opening judges them (with lstat, which
    // opens nothing): the file named and why; nothing when all are its own or missing.
    // For anything that opens a database file of its own (a copy) before SQLite does.
    static std::optional<QString> foreignSideFile(const QString& path);

    QString path() const { return path_; }
    // What opening says when another program kept the file locked past the writer's wait
    // (names the file and the wait).
    QString lockedTooLongText() const;

private:
    // Runs `f` in one transaction of `kind`: committed when it returns, rolled back when it throws.
    template <typename F>
    static auto inTransaction(Connection& c, Transaction::Kind kind, F& f) -> std::invoke_result_t<F, Connection&> {
        Transaction tx(c, kind);
        if constexpr (std::is_void_v<std::invoke_result_t<F, Connection&>>) {
            f(c);
            tx.commit();
        } else {
            auto result = f(c);
            tx.commit();
            return result;
        }
    }

    class ReaderLease {
    public:
        explicit ReaderLease(ConnectionPool& pool);
        ~ReaderLease();
        Connection& connection() { return *conn_; }
        bool nested() const { return nested_; }

    private:
        ConnectionPool& pool_;
        Connection* conn_ = nullptr;
        bool nested_ = false;
    };
    class WriterLease {
    public:
        explicit WriterLease(ConnectionPool& pool, Wait wait = Wait::usual, bool joinable = false);
        ~WriterLease();
        Connection& connection() { return *pool_.writer_; }
        // Inside writeJoined() on this thread: its transaction is used.
        bool nested() const { return nested_; }

    private:
        ConnectionPool& pool_;
        bool nested_ = false;
    };

    static int onWriterBusy(void* pool, int count);
    // Throws the busy error once an end that says what it left unwritten has come
    // (WritesEnd): no write transaction begins after it, so that what it says stays true.
    static void refuseAtTheWritesEnd();
    // Tells the thread's LockRetry, if any, that a write committed.
    static void noteCommit();
    // Tells the thread's LockRetry, if any, that a write bounded by `boundMs` gave up on a
    // lock; the wait its busy error names (the whole wait once that is over).
    int noteGaveUp(int boundMs) const;
    // A write failed: a read-only file has the connections opened again before the next;
    // a lock held past the wait is thrown as the notebook being busy.
    void noteWriteFailure(const DatabaseError& e);
    // "the notebook cannot be written: <problem>, which is left as it is".
    static SideFileError sideFileError(const QString& problem);
    // With the writer held: the writer (and the idle readers) opened afresh. Throws
    // DatabaseError when the file cannot be opened; then the next write tries again.
    void reopenConnections();
    std::unique_ptr<Connection> openWriter();
    // "PRAGMA journal_mode = WAL" on the new writer, waiting for another program's lock
    // for the writer's bound; the journal mode it answers.
    std::optional<QString> switchToWriteAheadLog();

    Connection* acquireReader();
    void releaseReader(Connection* c);
    std::unique_ptr<Connection> openReader();

    QString path_;
    Options options_;
    WriteHooks hooks_;
    std::unique_ptr<Connection> writer_;
    std::timed_mutex writerMutex_;
    bool reopenWanted_ = false;  // guarded by writerMutex_
    // Why a side file is not the database's own, as last judged; guarded by writerMutex_.
    std::optional<QString> sideFileProblem_;
    int writerGeneration_ = 0;   // guarded by writerMutex_
    std::atomic<qint64> lastOtherProgramsVersion_{-1};  // -1: not read yet
    // The bound of the write holding the writer, and when its current wait began.
    int writerWaitMs_ = 0;
    std::chrono::steady_clock::time_point busySince_{};
    // The write holding the writer has met another program's lock (it may be waiting for
    // it now): a write of this process that gives up waiting for it met that program.
    std::atomic<bool> holderMetOtherProgram_{false};

    std::mutex readersMutex_;
    std::condition_variable readerFree_;
    std::vector<std::unique_ptr<Connection>> readers_;  // every reader opened so far
    std::vector<Connection*> idleReaders_;
    int openingReaders_ = 0;  // being opened right now, outside the lock

    // The connection of dataVersion(): only its own counter tells other connections'
    // commits apart, so it is never shared.
    std::mutex watchMutex_;
    std::unique_ptr<Connection> watch_;
};

}  // namespace qn::sql
