#include "core/ProgramPool.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <mutex>

namespace qn {

struct ProgramPool::State {
    std::mutex mutex;
    int maxThreads = 1;
    QThreadPool* pool = nullptr;  // made on first use
    bool ended = false;           // the application object the pool belonged to has gone
};

namespace {

// Idle threads end after this; the next job makes one again.
constexpr int kIdleThreadLifeMs = 30'000;

}  // namespace

ProgramPool::ProgramPool(int maxThreads) : state_(std::make_shared<State>()) {
    state_->maxThreads = std::max(1, maxThreads);
}

ProgramPool::~ProgramPool() = default;

bool ProgramPool::start(std::function<void()> job) {
    State& s = *state_;
    // Held while the job is handed over: the pool cannot go meanwhile.
    const std::lock_guard lock(s.mutex);
    if (!s.pool) {
        QCoreApplication* app = QCoreApplication::instance();
        // Nothing new starts while the application object goes, or once it has gone.
        if (app ? QCoreApplication::closingDown() : s.ended) return false;
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(s.maxThreads);
        pool->setExpiryTimeout(kIdleThreadLifeMs);
        s.pool = pool;
        // Without an application object the pool lasts as long as the process.
        if (app) {
            pool->moveToThread(app->thread());
            // Runs late in the application object's end, after its clean-up routines
            // (the keychain thread's stop wakes the calls still waiting for it).
            QObject::connect(app, &QObject::destroyed, [state = state_, pool] {
                {
                    const std::lock_guard ending(state->mutex);
                    if (state->pool == pool) state->pool = nullptr;
                    state->ended = true;
                }
                pool->clear();
                pool->waitForDone();
                delete pool;
            });
        }
    }
    s.pool->start(std::move(job));
    return true;
}

bool ProgramPool::waitForDone(int msecs) {
    QThreadPool* pool = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        pool = state_->pool;
    }
    return !pool || pool->waitForDone(msecs);
}

ProgramPool& backgroundPool() {
    // Most of its calls wait on another process rather than compute: a few silent keychain
    // reads must not hold back every file read behind them.
    static ProgramPool pool(std::max(8, 2 * QThread::idealThreadCount()));
    return pool;
}

}  // namespace qn
