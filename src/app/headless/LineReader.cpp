#include "app/headless/LineReader.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qn {

LineReader::LineReader(int fd, QObject* parent) : LineReader(fd, Options{}, parent) {}

LineReader::LineReader(int fd, Options options, QObject* parent)
    : QObject(parent), fd_(fd), options_(std::move(options)) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        stopPipe_[0] = stopPipe_[1] = -1;
    }
    thread_ = std::thread([this] { readLoop(); });
}

LineReader::~LineReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    spaceFreed_.notify_all();
    if (stopPipe_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
    if (stopPipe_[1] >= 0) ::close(stopPipe_[1]);
}

struct LineReader::Wait {
    LineReader* reader;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { reader->waiter_ = handle; }
    void await_resume() const noexcept {}
};

void LineReader::wake() {
    // Queued to the owning thread, where the waiting coroutine lives; dropped when the
    // reader is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (std::coroutine_handle<> waiter = std::exchange(waiter_, {})) waiter.resume();
        },
        Qt::QueuedConnection);
}

void LineReader::push(Entry entry) {
    std::unique_lock lock(mutex_);
    // Wait for room, but always accept a line into an empty queue.
    spaceFreed_.wait(lock, [&] {
        return stopping_ || lines_.empty() || queuedBytes_ + entry.bytes.size() <= options_.maxQueuedBytes;
    });
    if (stopping_) return;
    queuedBytes_ += entry.bytes.size();
    lines_.push_back(std::move(entry));
    lock.unlock();
    wake();
}

void LineReader::readLoop() {
    QByteArray line;        // the unfinished line
    qsizetype dropped = 0;  // bytes of an oversized line being skipped
    bool dropping = false;
    QByteArray head;        // the start of the oversized line
    auto dropEnded = [&] {
        if (options_.onOversized) options_.onOversized(dropped);
        push(Entry{std::exchange(head, QByteArray()), dropped});
        dropping = false;
        dropped = 0;
    };
    QByteArray buffer(1 << 16, Qt::Uninitialized);

    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        // Nothing more to read for now: whoever waits for what was written has it all.
        pollfd pending{fd_, POLLIN, 0};
        if (::poll(&pending, 1, 0) == 0) {
            {
                std::lock_guard lock(mutex_);
                caughtUp_ = true;
            }
            wake();
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, stopPipe_[0] >= 0 ? 2 : 1, -1);
        {
            std::lock_guard lock(mutex_);
            caughtUp_ = false;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stopPipe_[0] >= 0 && (fds[1].revents & POLLIN)) return;
        if (fds[0].revents == 0) continue;

        const ssize_t n = ::read(fd_, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;

        const char* p = buffer.constData();
        const char* end = p + n;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop = newline ? newline : end;
            const qsizetype size = stop - p;
            if (dropping) {
                dropped += size;
            } else if (line.size() + size > options_.maxLineBytes) {
                dropping = true;
                dropped = line.size() + size;
                line.append(p, std::min(size, std::max<qsizetype>(0, options_.oversizedHeadBytes - line.size())));
                head = std::exchange(line, QByteArray()).left(options_.oversizedHeadBytes);
            } else {
                line.append(p, size);
            }
            if (!newline) break;
            if (dropping) {
                dropEnded();
            } else {
                push(Entry{std::exchange(line, QByteArray()), 0});
            }
            p = newline + 1;
        }
    }

    // End of input (or a read error, which ends it the same way).
    if (dropping) {
        dropEnded();
    } else if (!line.isEmpty()) {
        push(Entry{std::move(line), 0});
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wake();
}

QCoro::Task<std::optional<QByteArray>> LineReader::nextLine() {
    QPointer<LineReader> self(this);
    for (;;) {
        std::optional<Entry> entry = co_await nextEntry();
        if (!entry) co_return std::nullopt;
        if (!entry->oversized()) co_return std::move(entry->bytes);
        if (!self) co_return std::nullopt;
    }
}

std::optional<LineReader::Entry> LineReader::takeQueued() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    Entry entry = std::move(lines_.front());
    lines_.pop_front();
    queuedBytes_ -= entry.bytes.size();
    spaceFreed_.notify_all();
    return entry;
}

QCoro::Task<std::optional<LineReader::Entry>> LineReader::nextEntry() {
    QPointer<LineReader> self(this);
    for (;;) {
        if (std::optional<Entry> entry = takeQueued()) co_return entry;
        {
            std::lock_guard lock(mutex_);
            if (!lines_.empty()) continue;
            if (ended_) co_return std::nullopt;
        }
        // A wake posted after the check above is delivered only once this coroutine
        // waits, because both run on this thread.
        co_await Wait{this};
        if (!self) co_return std::nullopt;
    }
}

QCoro::Task<std::optional<LineReader::Entry>> LineReader::nextWrittenEntry() {
    QPointer<LineReader> self(this);
    for (;;) {
        if (std::optional<Entry> entry = takeQueued()) co_return entry;
        // Bytes still in the descriptor, looked at before the reader's state: once they are
        // gone the reader has them, and it says it has caught up only after handing over
        // every line they held.
        pollfd pending{fd_, POLLIN, 0};
        const bool unread = ::poll(&pending, 1, 0) > 0;
        {
            std::lock_guard lock(mutex_);
            if (!lines_.empty()) continue;
            if (ended_ || (caughtUp_ && !unread)) co_return std::nullopt;
        }
        co_await Wait{this};
        if (!self) co_return std::nullopt;
    }
}

}  // namespace qn
