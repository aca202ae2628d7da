/*
 * Prepares the helper programs the application starts: one function builds a reduced environment
 * from an allow list, the other installs the steps a child takes between fork and exec.
 */
#include "core/ChildEnvironment.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QProcess>

namespace qn {

QProcessEnvironment childEnvironment(const QStringList& passOn) {
    static const QStringList kBase{
        QStringLiteral("PATH"),     QStringLiteral("HOME"), QStringLiteral("LANG"),  QStringLiteral("LC_ALL"),
        QStringLiteral("LC_CTYPE"), QStringLiteral("TZ"),   QStringLiteral("TMPDIR")};
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment child;
    // A name this process does not have is skipped, so the child sees it as unset rather than
    // empty.
    for (const QStringList& names : {kBase, passOn})
        for (const QString& name : names)
            if (own.contains(name)) child.insert(name, own.value(name));
    return child;
}

void setChildSetup(QProcess& process, ChildSession session, quint64 addressSpace) {
    // Only calls safe between fork and exec run in the child.
    process.setChildProcessModifier([parent = ::getpid(), session, addressSpace] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program ended before the line above: the child now has another parent.
        if (::getppid() != parent) ::_exit(127);
        // Soft and hard limit are set alike, so an unprivileged child cannot raise its bound
        // again.
        if (addressSpace != 0) {
            const rlimit limit{rlim_t(addressSpace), rlim_t(addressSpace)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // setsid() leaves the child without a controlling terminal; setpgid(0, 0) makes it leader
        // of a group numbered by its own pid.
        if (session == ChildSession::own) {
            ::setsid();
        } else {
            ::setpgid(0, 0);
        }
    });
}

}  // namespace qn
