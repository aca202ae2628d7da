#include "config/KeychainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>

#include "config/QNKeychain.h"

namespace qn::config_detail {
namespace {

struct Pending {
    std::mutex m;
    std::condition_variable cv;
    size_t remaining = 0;
    bool abandoned = false;  // the keychain thread stopped before every job ended
    std::vector<KeychainJobResult> results;
    std::vector<bool> done;
};

struct Worker {
    QThread* thread = nullptr;
    QObject* context = nullptr;  // lives on `thread`; jobs are created through it
    // Waits in progress. A job still running when the thread stops never ends, so its
    // waiter is woken at the stop instead of sitting out its time-out (which would also
    // hold the process's exit, since the global thread pool is drained after this).
    std::vector<std::weak_ptr<Pending>> waits;
};

std::mutex& workerMutex() {
    static std::mutex m;
    return m;
}

Worker& worker() {
    static Worker w;
    return w;
}

// Called from the QCoreApplication destructor: ends the thread's event loop.
void stopKeychainThread() {
    std::lock_guard lock(workerMutex());
    Worker& w = worker();
    if (!w.thread) return;
    for (const std::weak_ptr<Pending>& weak : w.waits) {
        if (const std::shared_ptr<Pending> pending = weak.lock()) {
            {
                std::lock_guard pendingLock(pending->m);
                pending->abandoned = true;
            }
            pending->cv.notify_all();
        }
    }
    w.thread->quit();
    if (w.thread->wait(QDeadlineTimer(3000))) {
        delete w.thread;  // `context` was deleted on its own thread as it finished
    }
    // A thread that does not stop (a hung platform call) is left to the process exit.
    w = Worker{};
}

// Starts the keychain thread if needed and returns its context object, or nullptr
// without an application object.
QObject* ensureStarted() {
    std::lock_guard lock(workerMutex());
    Worker& w = worker();
    if (w.thread) return w.context;
    // No new thread while the application object is going: nothing would stop it.
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) return nullptr;
    w.thread = new QThread;
    w.thread->setObjectName(QStringLiteral("qn-keychain"));
    w.context = new QObject;
    w.context->moveToThread(w.thread);
    QObject::connect(w.thread, &QThread::finished, w.context, &QObject::deleteLater);
    w.thread->start();
    qAddPostRoutine(stopKeychainThread);
    return w.context;
}

// Registers a wait so that stopping the thread can wake it; forgets finished ones.
void registerWait(const std::shared_ptr<Pending>& pending) {
    std::lock_guard lock(workerMutex());
    if (!worker().thread) {
        pending->abandoned = true;  // stopped since this wait began; nobody is waiting yet
        return;
    }
    std::vector<std::weak_ptr<Pending>>& waits = worker().waits;
    std::erase_if(waits, [](const std::weak_ptr<Pending>& w) { return w.expired(); });
    waits.push_back(pending);
}

}  // namespace

bool KeychainThread::isCurrentThread() {
    std::lock_guard lock(workerMutex());
    return worker().thread && QThread::currentThread() == worker().thread;
}

KeychainJobResult KeychainThread::run(std::function<QKeychain::Job*()> makeJob, std::chrono::milliseconds timeout) {
    std::vector<std::function<QKeychain::Job*()>> makeJobs;
    makeJobs.push_back(std::move(makeJob));
    return std::move(runAll(std::move(makeJobs), timeout).front());
}

std::vector<KeychainJobResult> KeychainThread::runAll(std::vector<std::function<QKeychain::Job*()>> makeJobs,
                                                      std::chrono::milliseconds timeout) {
    const size_t count = makeJobs.size();
    const auto allFailed = [count](int status, const QString& why) {
        return std::vector<KeychainJobResult>(count, KeychainJobResult{status, why, {}});
    };
    if (count == 0) return {};
    if (isCurrentThread()) {
        return allFailed(QNKeychain::statusNotRunnable, QStringLiteral("called on the keychain thread itself"));
    }
    QObject* context = ensureStarted();
    if (!context) {
        return allFailed(QNKeychain::statusNotRunnable, QStringLiteral("the application object does not exist"));
    }
    auto pending = std::make_shared<Pending>();
    pending->remaining = count;
    pending->results.resize(count);
    pending->done.assign(count, false);
    registerWait(pending);
    const bool posted = QMetaObject::invokeMethod(
        context,
        [pending, makeJobs = std::move(makeJobs)] {
            for (size_t i = 0; i < makeJobs.size(); ++i) {
                QKeychain::Job* job = makeJobs[i]();
                job->setAutoDelete(true);
                job->setInsecureFallback(false);
                QObject::connect(job, &QKeychain::Job::finished, job, [pending, i](QKeychain::Job* j) {
                    KeychainJobResult r;
                    r.status = j->error();
                    r.errorString = j->errorString();
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) r.data = read->binaryData();
                    {
                        std::lock_guard lock(pending->m);
                        if (pending->done[i]) return;
                        pending->results[i] = std::move(r);
                        pending->done[i] = true;
                        --pending->remaining;
                    }
                    pending->cv.notify_all();
                });
                job->start();
            }
        },
        Qt::QueuedConnection);
    if (!posted) {
        return allFailed(QNKeychain::statusNotRunnable, QStringLiteral("the keychain thread is not running"));
    }
    std::unique_lock lock(pending->m);
    pending->cv.wait_for(lock, timeout, [&] { return pending->remaining == 0 || pending->abandoned; });
    std::vector<KeychainJobResult> results = std::move(pending->results);
    for (size_t i = 0; i < count; ++i) {
        if (pending->done[i]) continue;
        results[i] = pending->abandoned ? KeychainJobResult{QNKeychain::statusNotRunnable,
                                                            QStringLiteral("the keychain thread has stopped"), {}}
                                        : KeychainJobResult{QNKeychain::statusTimedOut, QString(), {}};
    }
    // Jobs that end after this are ignored.
    pending->done.assign(count, true);
    return results;
}

std::optional<bool> KeychainThread::ask(std::function<bool()> question, std::chrono::milliseconds timeout) {
    if (isCurrentThread()) return question();
    QObject* context = ensureStarted();
    if (!context) return std::nullopt;
    auto pending = std::make_shared<Pending>();
    pending->remaining = 1;
    pending->results.resize(1);
    pending->done.assign(1, false);
    registerWait(pending);
    const bool posted = QMetaObject::invokeMethod(
        context,
        [pending, question = std::move(question)] {
            const bool answer = question();
            {
                std::lock_guard lock(pending->m);
                if (pending->done[0]) return;
                pending->results[0].status = answer ? 1 : 0;
                pending->done[0] = true;
                pending->remaining = 0;
            }
            pending->cv.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) return std::nullopt;
    std::unique_lock lock(pending->m);
    pending->cv.wait_for(lock, timeout, [&] { return pending->remaining == 0 || pending->abandoned; });
    const bool answered = pending->done[0];
    pending->done[0] = true;  // an answer that comes after this is ignored
    if (!answered) return std::nullopt;
    return pending->results[0].status != 0;
}

}  // namespace qn::config_detail
