#include "store/UntilUnlocked.h"

#include <chrono>

#include "core/SignalWait.h"
#include "store/ConnectionPool.h"

namespace qn {

namespace {
// Between two tries of writes that met the lock.
constexpr std::chrono::milliseconds kLockedPause{100};
}  // namespace

QCoro::Task<void> untilUnlocked(std::function<void()> writes) {
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        {
            // Only for this try, which does not suspend: it hears of this thread's writes.
            const sql::ConnectionPool::LockRetry retry(since);
            try {
                writes();
                co_return;
            } catch (...) {
                if (!retry.mayTryAgain()) throw;
                // Nothing was written: the same writes are tried again after the pause.
            }
        }
        co_await sleepFor(kLockedPause);
    }
}

}  // namespace qn
