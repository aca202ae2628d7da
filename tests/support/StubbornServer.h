#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <csignal>

#include "support/TestEnv.h"

namespace qn::test {

// One of the user's MCP servers that ends only when killed (tests/mcp/data/stubborn-server.sh):
// it ignores SIGTERM and the end of its input and leaves a grandchild in its group that
// ignores SIGTERM too. Watches both through pidfds (they are not the test's children), and
// kills whatever is left when it goes.
class StubbornServer {
public:
    explicit StubbornServer(QString pidFile) : pidFile_(std::move(pidFile)) {}
    StubbornServer(const StubbornServer&) = delete;
    StubbornServer& operator=(const StubbornServer&) = delete;
    ~StubbornServer() {
        for (const int fd : fds_) {
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            ::close(fd);
        }
    }

    QStringList command() const {
        return {"/bin/sh", sourcePath("tests/mcp/data/stubborn-server.sh"), pidFile_};
    }

    // Waits until the server has started its grandchild and watches both (one already
    // gone is not watched); false when the server never started.
    bool watch(int timeoutMs = 60000) {
        if (!waitUntil([&] { return QFile::exists(pidFile_); }, timeoutMs)) return false;
        QFile f(pidFile_);
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QList<QByteArray> words = f.readAll().trimmed().split(' ');
        for (const QByteArray& word : words) {
            const int fd =
                static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(word.toLongLong()), 0));
            if (fd >= 0) fds_.append(fd);
        }
        return words.size() == 2;
    }

    // How many of the two still run after waiting up to `timeoutMs` for both to end.
    int stillRunning(int timeoutMs = 10000) const {
        const auto running = [&] {
            int n = 0;
            for (const int fd : fds_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 0) == 0) ++n;
            }
            return n;
        };
        waitUntil([&] { return running() == 0; }, timeoutMs);
        return running();
    }

private:
    QString pidFile_;
    QList<int> fds_;
};

}  // namespace qn::test
