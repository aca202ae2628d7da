#pragma once

#include <QThreadPool>
#include <functional>
#include <memory>

namespace qn {

// A pool of threads of the program's own. Every call that blocks (the keychain, disk,
// child programs) runs on one of these, never on Qt's global pool: Qt's raster painting
// hands parts of its work to that pool and waits for them, so a call stuck there (a
// keychain waiting for its password, on a machine with two cores) would keep the window
// from showing or painting.
//
// The threads are made on first use and end when idle for a while. The pool belongs to
// the application object: when that goes, work not yet begun is dropped and work under
// way is waited for (after the keychain's own thread has stopped, so none of it is left
// waiting for an answer); from then on nothing new starts. The program itself never takes
// its application object apart: every way it ends leaves through ProgramEnd::exit, which
// waits for nothing queued or running here. A write the user asked for is therefore
// entered in UserWrites while it is under way, and the end waits for those (QuitFlush)
// before it leaves, or names them. Made as a static; safe from any thread.
class ProgramPool {
public:
    explicit ProgramPool(int maxThreads);
    ~ProgramPool();
    ProgramPool(const ProgramPool&) = delete;
    ProgramPool& operator=(const ProgramPool&) = delete;

    // Runs `job` on one of the pool's threads, in the order started while threads are
    // busy. False, and `job` is dropped, once the application object is going.
    bool start(std::function<void()> job);

    // Waits until no job is queued or running, at most `msecs` (-1: no limit).
    bool waitForDone(int msecs = -1);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The pool of inBackground (core/Background.h): calls that mostly wait (the keychain,
// disk, child programs), so it has more threads than cores.
ProgramPool& backgroundPool();

}  // namespace qn
