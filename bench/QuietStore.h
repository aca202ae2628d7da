#pragma once

// The central state as the benchmarks start it: over a notebook that gets no guide or
// welcome card, with the card list read at once (as measured before), no background
// tasks and no keychain.

#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "support/QuietNotebook.h"

namespace qn::bench {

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
