#include "store/UnusedBlobs.h"

#include <chrono>
#include <exception>

#include "core/SignalWait.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"
#include "store/UntilUnlocked.h"

namespace qn {

namespace {

// One whole wait to remove the blob; false when it is to be tried again: the notebook
// stayed locked through the wait, or another caller holds the file. Any other failure
// leaves the file as one no artifact names.
QCoro::Task<bool> removeBlobOnce(std::shared_ptr<AppDatabase> db, BlobRef blob) {
    auto removal = std::make_shared<BlobRemoval>(BlobRemoval::kept);
    try {
        auto removing = untilUnlocked([db, blob, removal] { *removal = db->removeUnusedBlob(blob); });
        co_await std::move(removing);
    } catch (const DatabaseError& e) {
        co_return !e.isBusy();
    } catch (const std::exception&) {
    }
    co_return *removal != BlobRemoval::held;
}

// Goes on by itself once the caller has moved on, owning what it uses, for as long as the
// program runs (a file its end leaves, no artifact naming it, is only disk, never data).
QCoro::Task<void> removeBlobLater(std::shared_ptr<AppDatabase> db, BlobRef blob) {
    for (;;) {
        co_await sleepFor(std::chrono::milliseconds(kBlobRemovalRetryMs));
        auto trying = removeBlobOnce(db, blob);
        if (co_await std::move(trying)) co_return;
    }
}

}  // namespace

QCoro::Task<void> dropUnusedBlob(std::shared_ptr<AppDatabase> db, BlobRef blob) {
    blob.hold.reset();  // the caller's own hold goes first: it would keep the file from itself
    if (!blob.written) co_return;
    auto trying = removeBlobOnce(db, blob);
    if (co_await std::move(trying)) co_return;
    // Another program kept the notebook past a whole wait, or another caller still holds
    // the file: the caller goes on now, and the removal is tried again until it settles.
    auto later = removeBlobLater(std::move(db), std::move(blob));
}

}  // namespace qn
