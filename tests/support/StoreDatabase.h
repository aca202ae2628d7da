#pragma once

#include <memory>

#include "app/store/AppStore.h"
#include "store/AppDatabase.h"

namespace qn::test {

// The database of a central state, for tests and the developer tools (screenshots,
// benchmarks) that set up or check what is stored. The program's views have no such way:
// AppStore keeps its database private, and this friend exists in developer builds only.
struct StoreDatabase {
    static const std::shared_ptr<AppDatabase>& of(const AppStore& store) { return store.db_; }
};

// StoreDatabase::of(store).
inline const std::shared_ptr<AppDatabase>& storeDb(const AppStore& store) { return StoreDatabase::of(store); }

}  // namespace qn::test
