#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace QKeychain {
class Job;
}

namespace qn::config_detail {

// What one QtKeychain job ended with.
struct KeychainJobResult {
    int status = 0;       // QKeychain::Error, or one of QNKeychain's own status codes
    QString errorString;  // QtKeychain's description of a failure
    QByteArray data;      // the bytes a read job returned
};

// Runs QtKeychain jobs on one dedicated thread with its own event loop, so that any
// thread can wait for them synchronously. The thread starts on first use and stops when
// the QCoreApplication is destroyed.
class KeychainThread {
public:
    // `makeJob` runs on the keychain thread and returns a job that is not yet started.
    // The job is started there (auto-deleting, insecure fallback off) and the caller
    // waits for it at most `timeout`; when the wait runs out, the result has
    // QNKeychain::statusTimedOut and the job's own end is ignored.
    static KeychainJobResult run(std::function<QKeychain::Job*()> makeJob, std::chrono::milliseconds timeout);

    // Like run() for several jobs: all are made and started together on the keychain
    // thread, and the caller waits at most `timeout` in all for every one of them. The
    // results come in the order of `makeJobs`; a job that has not ended when the wait
    // runs out has QNKeychain::statusTimedOut.
    static std::vector<KeychainJobResult> runAll(std::vector<std::function<QKeychain::Job*()>> makeJobs,
                                                 std::chrono::milliseconds timeout);

    // Runs `question` on the keychain thread (where a blocking D-Bus call may take its
    // time) and waits at most `timeout` for its answer. Nothing when the wait runs out or
    // the thread stops first: an application that is going never waits for the answer.
    static std::optional<bool> ask(std::function<bool()> question, std::chrono::milliseconds timeout);

    // True on the keychain thread itself (where waiting would dead-lock).
    static bool isCurrentThread();
};

}  // namespace qn::config_detail
