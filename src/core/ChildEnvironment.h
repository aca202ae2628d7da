#pragma once

#include <QProcessEnvironment>
#include <QStringList>

class QProcess;

namespace qn {

// The environment of a helper program the application starts (downloader, unzip,
// document converters): the search path, home folder, locale, time zone and temporary
// folder of this process and the variables named in `passOn`, nothing else. Options a
// program would take from its environment (proxies, interpreter paths, default flags
// such as UNZIP) stay with the application.
QProcessEnvironment childEnvironment(const QStringList& passOn = {});

// Where a helper program runs: in a session of its own (no terminal to ask anything on),
// or in a process group of its own (ended as one).
enum class ChildSession { own, group };

// Sets what `process`, a helper program (downloader, unzip, document converters), does
// between its fork and its exec: it starts in `session`, under an address-space bound of
// `addressSpace` bytes unless that is 0, and it ends with the program. Its time bound and
// its reader live in the program, so it gets SIGKILL when the thread that starts it ends
// (the program's end however it comes, kill -9 included; the threads that start helpers
// wait for them); one whose program ended before the signal was set never runs.
void setChildSetup(QProcess& process, ChildSession session, quint64 addressSpace = 0);

}  // namespace qn
