// The standard-input reader: order, the last unterminated line, oversized lines, back
// pressure, and an event loop that keeps running while it waits.

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include "app/headless/LineReader.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~Pipe() {
        closeWrite();
        ::close(fds_[0]);
    }
    int readEnd() const { return fds_[0]; }
    void write(const QByteArray& bytes) {
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fds_[1], p, static_cast<size_t>(left));
            ASSERT_GT(n, 0);
            p += n;
            left -= n;
        }
    }
    void closeWrite() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

std::optional<QByteArray> next(LineReader& reader) { return test::awaitTask(reader.nextLine(), 5000); }

TEST(LineReader, DeliversLinesInOrderThenTheUnterminatedRestThenTheEnd) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    pipe.write("one\n\ntwo\r\n{\"half\":");
    pipe.closeWrite();
    EXPECT_EQ(next(reader), QByteArray("one"));
    EXPECT_EQ(next(reader), QByteArray(""));
    EXPECT_EQ(next(reader), QByteArray("two\r"));
    EXPECT_EQ(next(reader), QByteArray("{\"half\":"));
    EXPECT_EQ(next(reader), std::nullopt);
    EXPECT_EQ(next(reader), std::nullopt);
}

// What was written before the ask is handed over whole, without waiting for the end of
// input: a writer that keeps its end open, with a line still unfinished, gets nothing more.
TEST(LineReader, WhatWasWrittenIsHandedOverWithoutWaitingForTheEnd) {
    Pipe pipe;
    LineReader::Options options;
    options.maxQueuedBytes = 64;  // the reader holds back while lines wait to be taken
    LineReader reader(pipe.readEnd(), options);
    QByteArray written;
    for (int i = 0; i < 50; ++i) written += "line " + QByteArray::number(i) + "\n";
    pipe.write(written + "unfinished");
    QList<QByteArray> got;
    for (;;) {
        std::optional<LineReader::Entry> entry = test::awaitTask(reader.nextWrittenEntry(), 5000);
        if (!entry) break;
        got.append(entry->bytes);
    }
    ASSERT_EQ(got.size(), 50);
    EXPECT_EQ(got.first(), "line 0");
    EXPECT_EQ(got.last(), "line 49");
    // The rest of the unfinished line, then the end: that last line comes too.
    pipe.write(" now\n");
    pipe.closeWrite();
    EXPECT_EQ(test::awaitTask(reader.nextWrittenEntry(), 5000).value_or(LineReader::Entry{}).bytes, "unfinished now");
    EXPECT_EQ(next(reader), std::nullopt);
}

TEST(LineReader, LinesSplitAcrossWritesAreJoined) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    pipe.write("ab");
    QTimer::singleShot(30, [&] { pipe.write("c\nd"); });
    QTimer::singleShot(60, [&] { pipe.write("e\n"); pipe.closeWrite(); });
    EXPECT_EQ(next(reader), QByteArray("abc"));
    EXPECT_EQ(next(reader), QByteArray("de"));
    EXPECT_EQ(next(reader), std::nullopt);
}

TEST(LineReader, AnOversizedLineIsDroppedWholeAndReadingGoesOn) {
    Pipe pipe;
    std::atomic<qsizetype> dropped{0};
    LineReader::Options options;
    options.maxLineBytes = 1000;
    options.onOversized = [&](qsizetype n) { dropped = n; };
    LineReader reader(pipe.readEnd(), options);
    std::thread writer([&] {
        pipe.write("first\n" + QByteArray(5000, 'x') + "\nafter\n" + QByteArray(3000, 'y'));
        pipe.closeWrite();
    });
    EXPECT_EQ(next(reader), QByteArray("first"));
    EXPECT_EQ(next(reader), QByteArray("after"));
    EXPECT_EQ(next(reader), std::nullopt);
    writer.join();
    EXPECT_EQ(dropped.load(), 3000);  // the last one, cut off by the end of input
}

TEST(LineReader, AnOversizedLineIsHandedOverAsItsHeadInItsPlace) {
    Pipe pipe;
    LineReader::Options options;
    options.maxLineBytes = 1000;
    options.oversizedHeadBytes = 100;
    LineReader reader(pipe.readEnd(), options);
    const QByteArray big = R"({"id":7,"x":")" + QByteArray(5000, 'x');
    std::thread writer([&] {
        // The long line arrives in pieces, the first of them shorter than the head.
        pipe.write("first\n" + big.left(20));
        QThread::msleep(20);
        pipe.write(big.mid(20) + "\nafter\n");
        pipe.closeWrite();
    });
    auto entry = [&] { return test::awaitTask(reader.nextEntry(), 5000); };
    const auto first = entry();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "first");
    EXPECT_FALSE(first->oversized());
    const auto cut = entry();
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->oversized());
    EXPECT_EQ(cut->droppedBytes, big.size());
    EXPECT_EQ(cut->bytes, big.left(100));
    const auto after = entry();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->bytes, "after");
    EXPECT_EQ(entry(), std::nullopt);
    writer.join();
}

TEST(LineReader, TenMegabyteLineArrivesWhole) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    const QByteArray big(10 * 1024 * 1024, 'z');
    std::thread writer([&] {
        pipe.write(big + "\nsmall\n");
        pipe.closeWrite();
    });
    EXPECT_EQ(next(reader), big);
    EXPECT_EQ(next(reader), QByteArray("small"));
    writer.join();
}

TEST(LineReader, TheEventLoopRunsWhileNoLineHasArrived) {
    Pipe pipe;
    LineReader reader(pipe.readEnd());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5) pipe.write("late\n");
    });
    timer.start(10);
    EXPECT_EQ(next(reader), QByteArray("late"));
    EXPECT_GE(ticks, 5);
}

TEST(LineReader, StopsReadingWhileItsQueueIsFullAndResumesWhenDrained) {
    Pipe pipe;
    LineReader::Options options;
    options.maxQueuedBytes = 100;
    LineReader reader(pipe.readEnd(), options);
    // The pipe holds 64 KiB; with the reader holding at most ~100 bytes of lines a
    // non-blocking writer must stall well before 1 MiB.
    std::atomic<bool> done{false};
    const QByteArray line = QByteArray(49, 'a') + '\n';
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) pipe.write(line);
        pipe.closeWrite();
        done = true;
    });
    QThread::msleep(200);
    EXPECT_FALSE(done.load()) << "the reader took a megabyte without anyone asking for it";
    int count = 0;
    while (next(reader)) ++count;
    writer.join();
    EXPECT_EQ(count, 20000);
}

TEST(LineReader, DestroyingAWaitingReaderReturns) {
    Pipe pipe;
    auto reader = std::make_unique<LineReader>(pipe.readEnd());
    QThread::msleep(20);
    reader.reset();  // must not hang on the blocked read
    SUCCEED();
}

}  // namespace
}  // namespace qn
