#pragma once

#include <optional>

namespace qn {

// The program's last steps, the same whichever way it ends (Quit, its window closed, a
// signal, a headless mode's end, the signal watchdog's): the child programs still
// running (LiveChildren) are asked to end and the files still being written under a
// temporary name (UnfinishedFiles) are removed. The program ends without taking its
// objects apart, so no destructor does either.
class ProgramEnd {
public:
    // Those steps. From any thread, also while another one is stuck: each waits at most
    // a second for its list.
    static void leaveNothingBehind();
    // leaveNothingBehind(), then standard output and error flushed, then the process ends
    // with `status` at once: no global clean-up, which could wait for a platform call still
    // under way on another thread (a Secret Service that has not answered yet).
    [[noreturn]] static void exit(int status);
    // The status exit() was called with, once it was (the program is taking its last
    // steps, all it had to write written or said); nothing before. Any thread.
    static std::optional<int> endingWith();
};

}  // namespace qn
