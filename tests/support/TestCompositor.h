#pragma once

// A Wayland compositor of the tests' own: libwayland-server with no globals, serving a
// listening socket from a thread of its own until the object goes. It answers what every
// client asks first (the registry, a sync), which is all a display check needs to see.
// Users link PkgConfig::WAYLAND_SERVER.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace qn::test {

// A Unix socket listening at `path` (accepting nothing by itself): its descriptor, or -1.
inline int listenUnixSocket(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    if (native.isEmpty() || static_cast<size_t>(native.size()) >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class TestCompositor {
public:
    explicit TestCompositor(const QString& path) : display_(wl_display_create()) {
        const int fd = listenUnixSocket(path);
        if (!display_ || fd < 0 || wl_display_add_socket_fd(display_, fd) != 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        listening_ = true;
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_.load()) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~TestCompositor() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (display_) wl_display_destroy(display_);
    }
    TestCompositor(const TestCompositor&) = delete;
    TestCompositor& operator=(const TestCompositor&) = delete;

    bool isListening() const { return listening_; }

private:
    wl_display* display_ = nullptr;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A socket that takes connections (the kernel queues them) and never says a word: a
// compositor that hangs, or a program that is none.
// The socket file goes with the object.
class SilentSocket {
public:
    explicit SilentSocket(const QString& path) : path_(QFile::encodeName(path)), fd_(listenUnixSocket(path)) {}
    ~SilentSocket() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.constData());
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool isListening() const { return fd_ >= 0; }

private:
    QByteArray path_;
    int fd_;
};

}  // namespace qn::test
