// The program ends without destructors: the children it still has are ended by the list.

#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/LiveChildren.h"

namespace qn {
namespace {

// A process that is not ours to wait for: its pidfd turns readable when it ends.
bool endsWithin(int pidfd, int ms) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Each is asked first, then ended after the grace: also a child that ignores SIGTERM, and
// a grandchild in its group that ignores it too.
TEST(LiveChildren, EndAllEndsListedChildrenAndTheirGroupsButNotOnesThatLeft) {
    // A child that leads a group with a grandchild in it, a plain child, and one taken off.
    QProcess group;
    group.setChildProcessModifier([] { ::setpgid(0, 0); });
    group.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 60 & echo $!; wait; wait")});
    QProcess plain;
    plain.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 60")});
    QProcess removed;
    removed.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(group.waitForStarted() && plain.waitForStarted() && removed.waitForStarted());
    ASSERT_TRUE(group.waitForReadyRead(10000));
    const qint64 grandchild = group.readLine().trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    const int grandchildFd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(grandchild), 0));
    ASSERT_GE(grandchildFd, 0);

    LiveChildren::add(group.processId(), true);
    LiveChildren::add(plain.processId(), false);
    {
        const LiveChildren::Entry gone(removed.processId(), false);
    }
    LiveChildren::endAll(std::chrono::milliseconds(200));

    EXPECT_TRUE(group.waitForFinished(10000));
    EXPECT_TRUE(plain.waitForFinished(10000));
    EXPECT_TRUE(endsWithin(grandchildFd, 10000));
    ::close(grandchildFd);
    EXPECT_EQ(removed.state(), QProcess::Running);
    removed.kill();
    removed.waitForFinished();
}

}  // namespace
}  // namespace qn
