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

struct Worker {
    QThread* thread = nullptr;
    QObject* context = nullptr;  // lives on `thread`; jobs are created through it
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
    if (!QCoreApplication::instance()) return nullptr;
    w.thread = new QThread;
    w.thread->setObjectName(QStringLiteral("qn-keychain"));
    w.context = new QObject;
    w.context->moveToThread(w.thread);
    QObject::connect(w.thread, &QThread::finished, w.context, &QObject::deleteLater);
    w.thread->start();
    qAddPostRoutine(stopKeychainThread);
    return w.context;
}

struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    KeychainJobResult result;
};

}  // namespace

bool KeychainThread::isCurrentThread() {
    std::lock_guard lock(workerMutex());
    return worker().thread && QThread::currentThread() == worker().thread;
}

KeychainJobResult KeychainThread::run(std::function<QKeychain::Job*()> makeJob, std::chrono::milliseconds timeout) {
    if (isCurrentThread()) {
        return {QNKeychain::statusNotRunnable, QStringLiteral("called on the keychain thread itself"), {}};
    }
    QObject* context = ensureStarted();
    if (!context) {
        return {QNKeychain::statusNotRunnable, QStringLiteral("the application object does not exist"), {}};
    }
    auto pending = std::make_shared<Pending>();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [pending, makeJob = std::move(makeJob)] {
            QKeychain::Job* job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job* j) {
                KeychainJobResult r;
                r.status = j->error();
                r.errorString = j->errorString();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) r.data = read->binaryData();
                {
                    std::lock_guard lock(pending->m);
                    pending->result = std::move(r);
                    pending->done = true;
                }
                pending->cv.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted) {
        return {QNKeychain::statusNotRunnable, QStringLiteral("the keychain thread is not running"), {}};
    }
    std::unique_lock lock(pending->m);
    if (!pending->cv.wait_for(lock, timeout, [&] { return pending->done; })) {
        return {QNKeychain::statusTimedOut, QString(), {}};
    }
    return std::move(pending->result);
}

}  // namespace qn::config_detail
