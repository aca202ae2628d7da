#pragma once

// The central state as the benchmarks start it: over a notebook that gets no guide or
// welcome card, with the card list read at once (as measured before), no background
// tasks and no keychain.

#include <QFile>
#include <QTemporaryDir>

#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "support/QuietNotebook.h"

namespace qn::bench {

// Before the application object: offscreen unless a platform is named, and the user's
// home and settings in `home`, so that a run never reads or writes the user's own.
inline void useOwnHome(const QTemporaryDir& home) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
}

// Also marks the notebook in the settings (test::markNotebookQuiet).
inline AppStore::Options quietStoreOptions() {
    test::markNotebookQuiet();
    AppStore::Options o;
    o.cardListInBackground = false;
    o.startBackgroundTasks = false;
    o.loadCredsAtStart = false;
    o.loadCreds = [] { return Creds::empty(); };
    o.runner.loadCreds = [] { return Creds::empty(); };
    return o;
}

}  // namespace qn::bench
