#pragma once

#include <QCoro/QCoroTask>
#include <functional>

namespace qn {

// Runs `writes` at once on the calling thread and, when they gave up on the notebook's
// lock (another program's, or a write of this process under way) before anything was
// committed, runs them again after a pause in which the caller's event loop keeps
// turning, until the writer's whole wait (5 s) has passed since the first try; then the
// last try's failure passes through, naming the whole wait. A try that committed anything
// is never repeated: what it threw passes through. On the thread that draws the windows a
// try waits at most 40 ms, so a write the user did not start waits as long as a worker's
// without freezing the window, and so does the main thread of a program without windows
// that keeps its event loop turning (ConnectionPool::setMainThreadKeepsTriesShort);
// elsewhere the first try already waits the whole time.
// `writes` owns what it uses (a dropped caller's frame may go before it runs again) and
// must not wait on anything but the database.
QCoro::Task<void> untilUnlocked(std::function<void()> writes);

}  // namespace qn
