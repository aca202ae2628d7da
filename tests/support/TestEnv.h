#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

namespace qn::test {

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME at a
// fresh private directory and clears the program's own environment variables, so that
// no test touches the user's configuration, keychain or data. Called by the test main
// before anything else runs. Returns the directory.
QString isolateEnvironment();

// The directory isolateEnvironment() made (the fake home).
QString isolatedHome();

// Spins the event loop until `done()` is true or `timeoutMs` passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Path of a file in the source tree (QN_SOURCE_DIR) or build tree (QN_BUILD_DIR).
QString sourcePath(const QString& relative);
QString buildPath(const QString& relative);

}  // namespace qn::test
