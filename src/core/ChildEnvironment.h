#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace qn {

// The environment of a helper program the application starts (downloader, unzip,
// document converters): the search path, home folder, locale, time zone and temporary
// folder of this process and the variables named in `passOn`, nothing else. Options a
// program would take from its environment (proxies, interpreter paths, default flags
// such as UNZIP) stay with the application.
QProcessEnvironment childEnvironment(const QStringList& passOn = {});

}  // namespace qn
