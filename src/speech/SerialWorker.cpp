/*
 * Runs posted jobs one by one on a single thread and settles the race between starting a job,
 * cancelling it and shutting down. Whoever first sets a job's `done` under the mutex owns its
 * outcome: the loop runs it, the cancel callback or the destructor drops it. Jobs and `dropped`
 * callbacks run with the mutex released, so one that calls queued() does not deadlock.
 */
#include "speech/SerialWorker.h"

#include <algorithm>
#include <pthread.h>

namespace qn {

struct SerialWorker::Job {
    std::function<void()> run;
    std::function<void()> dropped;
    CancelToken token;
    int subscription = -1;
    bool done = false;  // started (or dropped): the cancel callback no longer applies
};

SerialWorker::SerialWorker(const char* name) {
    thread_ = std::thread([this] { loop(); });
    pthread_setname_np(thread_.native_handle(), name);
}

SerialWorker::~SerialWorker() {
    std::deque<std::shared_ptr<Job>> left;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        left.swap(queue_);
        // A cancel arriving after this finds `done` set and returns, so `dropped` does not run
        // twice.
        for (auto& job : left) job->done = true;
    }
    wake_.notify_all();
    thread_.join();
    for (auto& job : left) {
        if (job->subscription >= 0) job->token.unsubscribe(job->subscription);
        if (job->dropped) job->dropped();
    }
}

void SerialWorker::post(std::function<void()> run, const CancelToken& cancel, std::function<void()> dropped) {
    auto job = std::make_shared<Job>();
    job->run = std::move(run);
    job->dropped = std::move(dropped);
    job->token = cancel;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
    }
    wake_.notify_one();

    std::weak_ptr<Job> weak = job;
    const int id = cancel.subscribe([this, weak] {
        std::shared_ptr<Job> j = weak.lock();
        if (!j) return;
        {
            std::lock_guard lock(mutex_);
            if (j->done) return;
            j->done = true;
            queue_.erase(std::remove(queue_.begin(), queue_.end(), j), queue_.end());
        }
        if (j->dropped) j->dropped();
    });
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        // The job may have ended before its id was stored; the loop then saw -1 and unsubscribed
        // nothing, which leaves that to this call.
        if (job->done && !job->run) finished = true;  // already ran to the end
        else job->subscription = id;
    }
    if (finished) cancel.unsubscribe(id);
}

int SerialWorker::queued() const {
    std::lock_guard lock(mutex_);
    return int(queue_.size());
}

void SerialWorker::loop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = queue_.front();
            queue_.pop_front();
            job->done = true;
        }
        // An exception leaving the job would terminate the process; run() catches those of its
        // `fn`.
        job->run();
        int subscription = -1;
        {
            std::lock_guard lock(mutex_);
            // Tells post() that the job has ended, and frees what it captured.
            job->run = nullptr;
            subscription = job->subscription;
            job->subscription = -1;
        }
        if (subscription >= 0) job->token.unsubscribe(subscription);
    }
}

}  // namespace qn
