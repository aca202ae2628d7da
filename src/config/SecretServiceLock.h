#pragma once

#include <chrono>

namespace qn::config_detail {

// Asks the Secret Service on the session bus whether its default collection (where
// QtKeychain keeps its items) is locked. True only for a definite "locked" answer;
// false when it is unlocked, has no default collection, or cannot be asked.
//
// A dismissed or impossible unlock prompt makes a Secret Service lookup come back empty
// without an error, exactly like a missing item; this question tells the two apart.
bool secretServiceDefaultCollectionLocked(std::chrono::milliseconds timeout);

}  // namespace qn::config_detail
