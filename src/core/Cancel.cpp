#include "core/Cancel.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qn {

struct CancelToken::State {
    std::mutex mutex;
    std::condition_variable callbackDone;
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
    int runningId = 0;                // the callback cancel() is running now, if any
    std::thread::id runningThread;    // the thread running it
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
    std::vector<int> order;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        for (const auto& entry : state_->callbacks) order.push_back(entry.first);
    }
    // One callback at a time, each taken out under the lock just before it runs: one
    // unsubscribed meanwhile does not run, and unsubscribe() can wait for the one that
    // is running.
    for (const int id : order) {
        std::function<void()> callback;
        {
            std::lock_guard lock(state_->mutex);
            const auto it = state_->callbacks.find(id);
            if (it == state_->callbacks.end()) continue;
            callback = std::move(it->second);
            state_->callbacks.erase(it);
            state_->runningId = id;
            state_->runningThread = std::this_thread::get_id();
        }
        callback();
        {
            std::lock_guard lock(state_->mutex);
            state_->runningId = 0;
        }
        state_->callbackDone.notify_all();
    }
}

bool CancelToken::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void CancelToken::throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
}

int CancelToken::subscribe(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            const int id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancelToken::unsubscribe(int id) const {
    // 0: a callback that ran at once in subscribe(); nothing is registered under it.
    if (id == 0) return;
    std::unique_lock lock(state_->mutex);
    state_->callbacks.erase(id);
    // A callback running on another thread may still use what its owner is about to
    // destroy: wait for it. Its own thread (a callback that unsubscribes) cannot wait.
    state_->callbackDone.wait(lock, [&] {
        return state_->runningId != id || state_->runningThread == std::this_thread::get_id();
    });
}

CancelScope::CancelScope(const CancelToken& token, std::function<void()> callback)
    : token_(token), id_(token.subscribe(std::move(callback))) {}

CancelScope::~CancelScope() { token_.unsubscribe(id_); }

}  // namespace qn
