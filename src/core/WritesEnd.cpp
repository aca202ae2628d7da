/*
 * Keeps the end time and the count of running write transactions in two separate atomics, so
 * threads share them without a lock; each beginWriting() needs its own endWriting().
 */
#include "core/WritesEnd.h"

#include <atomic>
#include <limits>

namespace qn {

namespace {

// The monotonic time of the end, in nanoseconds (QDeadlineTimer's clock); the largest
// value while unset.
constexpr qint64 kUnset = std::numeric_limits<qint64>::max();
std::atomic<qint64> gEndNs{kUnset};
std::atomic<int> gWriting{0};

}  // namespace

void WritesEnd::set(const QDeadlineTimer& deadline) {
    gEndNs.store(deadline.isForever() ? kUnset : deadline.deadlineNSecs());
}

void WritesEnd::clear() { gEndNs.store(kUnset); }

bool WritesEnd::passed() {
    const qint64 end = gEndNs.load();
    return end != kUnset && QDeadlineTimer::current().deadlineNSecs() >= end;
}

qint64 WritesEnd::remainingMs() {
    const qint64 end = gEndNs.load();
    if (end == kUnset) return -1;
    const qint64 left = end - QDeadlineTimer::current().deadlineNSecs();
    // Rounds up to whole milliseconds: 1 ns left gives 1, so 0 means the time has come.
    return left <= 0 ? 0 : (left + 999999) / 1000000;
}

void WritesEnd::beginWriting() { ++gWriting; }

void WritesEnd::endWriting() { --gWriting; }

int WritesEnd::writing() { return gWriting.load(); }

}  // namespace qn
