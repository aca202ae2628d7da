#include "core/Cancel.h"

#include <map>
#include <mutex>
#include <vector>

namespace qn {

struct CancelToken::State {
    std::mutex mutex;
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
    std::vector<std::function<void()>> toRun;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        for (auto& [id, cb] : state_->callbacks) toRun.push_back(std::move(cb));
        state_->callbacks.clear();
    }
    for (auto& cb : toRun) cb();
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
    std::lock_guard lock(state_->mutex);
    state_->callbacks.erase(id);
}

CancelScope::CancelScope(const CancelToken& token, std::function<void()> callback)
    : token_(token), id_(token.subscribe(std::move(callback))) {}

CancelScope::~CancelScope() { token_.unsubscribe(id_); }

}  // namespace qn
