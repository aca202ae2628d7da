/*
 * Ends the process in a fixed order: the status is recorded, children and unfinished files are
 * cleared, the standard streams are flushed, then it leaves.
 */
#include "core/ProgramEnd.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/LiveChildren.h"
#include "core/UnfinishedFiles.h"

namespace qn {

namespace {
constexpr int kNotEnding = -1;
std::atomic<int> gEndingWith{kNotEnding};  // ProgramEnd::endingWith
}  // namespace

void ProgramEnd::leaveNothingBehind() {
    LiveChildren::endAll();
    UnfinishedFiles::removeAll();
}

void ProgramEnd::exit(int status) {
    // Stored before the clean-up, so a thread that asks endingWith() meanwhile already gets the
    // status.
    gEndingWith = status;
    leaveNothingBehind();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

std::optional<int> ProgramEnd::endingWith() {
    const int status = gEndingWith.load();
    if (status == kNotEnding) return std::nullopt;
    return status;
}

}  // namespace qn
