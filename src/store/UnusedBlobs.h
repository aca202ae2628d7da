#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "store/Blobs.h"

namespace qn {

class AppDatabase;

// For a caller that wrote a blob and stored no artifact for it (a failed write, a card that
// went meanwhile): lets go of the caller's hold on the file and removes it if the caller
// wrote it, unless an artifact names it or another caller holds it (the rule in Blobs.h;
// AppDatabase::removeUnusedBlob, under the notebook's write lock), waiting out another
// program's lock like a write (untilUnlocked). When the lock outlasts that wait, or another
// caller holds the file, the removal is tried again every kBlobRemovalRetryMs, by itself,
// while the program runs, until the file is removed or an artifact names it. A failure to
// remove it is not the caller's error. The caller lets go of every other copy of `blob`.
QCoro::Task<void> dropUnusedBlob(std::shared_ptr<AppDatabase> db, BlobRef blob);
inline constexpr int kBlobRemovalRetryMs = 1000;

}  // namespace qn
