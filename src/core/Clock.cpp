/*
 * Answers with the time from a replaceable source, or from the system clock while the source is
 * empty; one mutex guards the source.
 */
#include "core/Clock.h"

#include <mutex>

namespace qn {
namespace {
std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}
Clock::Source& source() {
    static Clock::Source s;
    return s;
}
}  // namespace

QDateTime Clock::now() {
    {
        // The lock is held while the source runs, so a source must not call Clock itself.
        std::lock_guard lock(sourceMutex());
        if (source()) return source()().toUTC();
    }
    return QDateTime::currentDateTimeUtc();
}

qint64 Clock::nowMs() { return now().toMSecsSinceEpoch(); }

void Clock::setSource(Source s) {
    std::lock_guard lock(sourceMutex());
    source() = std::move(s);
}

}  // namespace qn
