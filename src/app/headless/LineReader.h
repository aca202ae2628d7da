#pragma once

#include <QByteArray>
#include <QObject>
#include <QCoro/QCoroTask>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qn {

// Reads newline-terminated lines from a file descriptor (standard input) on a thread of
// its own and hands them, in order, to the thread that made the reader, which waits for
// them through its event loop: timers, child processes and network replies keep running
// there while no line has arrived.
//
// The reader thread keeps at most `maxQueuedBytes` of unread lines (at least one line),
// so a client that writes faster than requests are answered is slowed down by the pipe
// rather than growing memory. A line longer than `maxLineBytes` is dropped whole (the
// `onOversized` callback is told its length) and reading goes on after its line feed;
// nextEntry() still hands over its first `oversizedHeadBytes` bytes in its place, so
// that the caller can answer it. At the end of input a last line without a line feed is
// still delivered.
class LineReader : public QObject {
    Q_OBJECT
public:
    struct Options {
        qsizetype maxLineBytes = qsizetype(64) << 20;
        qsizetype maxQueuedBytes = qsizetype(64) << 20;
        // Called on the reader thread with the number of bytes dropped.
        std::function<void(qsizetype)> onOversized;
        // How much of a dropped line nextEntry() hands over.
        qsizetype oversizedHeadBytes = qsizetype(64) << 10;
    };

    // One line as read: the whole line, or the head of a line that was too long.
    struct Entry {
        QByteArray bytes;
        qsizetype droppedBytes = 0;  // the full length of a line that was too long, else 0
        bool oversized() const { return droppedBytes > 0; }
    };

    // Starts reading `fd` at once. The descriptor is not closed by the reader.
    explicit LineReader(int fd, QObject* parent = nullptr);
    LineReader(int fd, Options options, QObject* parent = nullptr);
    // Stops the reader thread (it may be waiting for input) and joins it.
    ~LineReader() override;

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line feed; nothing once input has ended (or failed)
    // and every line was taken. One caller at a time.
    QCoro::Task<std::optional<QByteArray>> nextLine();
    // The next entry, oversized lines included; nothing at the end. One caller at a time.
    QCoro::Task<std::optional<Entry>> nextEntry();
    // The next entry when one is already queued, without waiting.
    std::optional<Entry> takeQueued();
    // The next entry of those already written to the descriptor: waits while bytes wait
    // in it or the reader thread still has lines to hand over; nothing once the reader has
    // caught up (waits for more input) or input has ended, and every line was taken. A
    // line not yet ended by a line feed is not handed over until it is.
    QCoro::Task<std::optional<Entry>> nextWrittenEntry();

private:
    struct Wait;
    void readLoop();
    void push(Entry entry);
    void wake();

    const int fd_;
    Options options_;
    int stopPipe_[2] = {-1, -1};

    std::mutex mutex_;
    std::condition_variable spaceFreed_;
    std::deque<Entry> lines_;
    qsizetype queuedBytes_ = 0;
    bool ended_ = false;
    bool caughtUp_ = false;  // the reader thread waits, with nothing left to read
    bool stopping_ = false;
    std::coroutine_handle<> waiter_;  // the nextLine() waiting on the owning thread

    std::thread thread_;
};

}  // namespace qn
