// libpulse's pa_threaded_mainloop_stop with its moments stretched, loaded ahead of libpulse
// (LD_PRELOAD) into a test's child process, so that two threads dropping the same
// connection to the sound server overlap every time instead of once in a while on a busy
// machine (the stretches stand for threads the machine did not run for that long):
// - the first stop on each thread named in QN_SLOW_STOP_THREADS (names apart by commas,
//   compared as far as Linux keeps a thread's name, 15 bytes) makes the file of that name
//   in the folder QN_SLOW_STOP_MARKS, then waits 5 s before it stops;
// - the first stop on the main thread after one of those began waits 8 s once it has
//   stopped.
// Every other call is libpulse's own, untouched.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

struct pa_threaded_mainloop;

namespace {

std::atomic<bool> anySlowed{false};  // a named thread's stop has begun
std::atomic<bool> mainSlowed{false};
thread_local bool thisThreadSlowed = false;

// The entry of QN_SLOW_STOP_THREADS this thread goes by, or none.
std::string namedAs() {
    const char* list = std::getenv("QN_SLOW_STOP_THREADS");
    char name[16] = {};
    if (!list || pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    const std::string names = list;
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t end = std::min(names.find(',', at), names.size());
        const std::string wanted = names.substr(at, end - at);
        if (!wanted.empty() && wanted.compare(0, sizeof name - 1, name) == 0) return wanted;
        at = end + 1;
    }
    return {};
}

bool onMainThread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void mark(const std::string& name) {
    const char* dir = std::getenv("QN_SLOW_STOP_MARKS");
    if (!dir) return;
    const int fd = open((std::string(dir) + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

}  // namespace

extern "C" void pa_threaded_mainloop_stop(pa_threaded_mainloop* m) {
    using Stop = void (*)(pa_threaded_mainloop*);
    static const Stop real = reinterpret_cast<Stop>(dlsym(RTLD_NEXT, "pa_threaded_mainloop_stop"));
    if (!thisThreadSlowed) {
        if (const std::string name = namedAs(); !name.empty()) {
            thisThreadSlowed = true;
            anySlowed = true;
            mark(name);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            real(m);
            return;
        }
    }
    real(m);
    if (onMainThread() && anySlowed.load() && !mainSlowed.exchange(true))
        std::this_thread::sleep_for(std::chrono::seconds(8));
}
