/*
 * Cuts a growing byte buffer into lines and hands them out as views, without copying. The caller
 * appends chunks and asks for lines until none is left, then calls finish() once the input has
 * ended and asks again for the rest. Two offsets carry the state between calls: where the current
 * line starts, and how much of it has already been searched.
 */
#include "agent/SseLineReader.h"

#include <cstring>

namespace qn {

void SseLineReader::append(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    // Drop the lines already handed out before growing the buffer, so it holds at
    // most one partial line plus the new chunk.
    if (start_ > 0) {
        buffer_.remove(0, start_);
        // scanned_ counts from start_, so it stays right when the front of the buffer is removed.
        start_ = 0;
    }
    buffer_.append(bytes.data(), bytes.size());
}

void SseLineReader::finish() { finished_ = true; }

std::optional<QByteArrayView> SseLineReader::nextLine() {
    const char* data = buffer_.constData();
    const qsizetype size = buffer_.size();
    // The flag waits until a byte is there to judge, and is then cleared whatever that byte is, so
    // at most one "\n" is dropped.
    if (skipLineFeed_ && start_ < size) {
        skipLineFeed_ = false;
        if (data[start_] == '\n') ++start_;
    }
    const qsizetype from = start_ + scanned_;
    if (from < size) {
        const auto* begin = reinterpret_cast<const unsigned char*>(data + from);
        const auto remaining = static_cast<size_t>(size - from);
        const void* lf = std::memchr(begin, '\n', remaining);
        const size_t lfAt = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - begin) : remaining;
        // Searching only up to the "\n" makes the earlier terminator win: in "a\rb\nc" the "\n" is
        // at 3, the "\r" at 1, and the line is "a".
        const void* cr = std::memchr(begin, '\r', lfAt);
        qsizetype end = -1;  // index of the terminator
        if (cr) {
            end = from + (static_cast<const unsigned char*>(cr) - begin);
        } else if (lf) {
            end = from + static_cast<qsizetype>(lfAt);
        }
        if (end >= 0) {
            const QByteArrayView line(data + start_, end - start_);
            if (data[end] == '\r') {
                if (end + 1 < size) {
                    // For "ab\r\ncd" end is 2 and the next line starts at 4; for "ab\rcd" it
                    // starts at 3.
                    start_ = end + 1 + (data[end + 1] == '\n' ? 1 : 0);
                } else {
                    start_ = end + 1;
                    skipLineFeed_ = true;
                }
            } else {
                start_ = end + 1;
            }
            scanned_ = 0;
            return line;
        }
        scanned_ = size - start_;
    }
    if (finished_ && start_ < size) {
        const QByteArrayView line(data + start_, size - start_);
        start_ = size;
        scanned_ = 0;
        return line;
    }
    return std::nullopt;
}

std::optional<QByteArrayView> SseLineReader::nextDataPayload() {
    while (auto line = nextLine()) {
        if (auto payload = sseDataPayload(*line)) return payload;
    }
    return std::nullopt;
}

std::optional<QByteArrayView> sseDataPayload(QByteArrayView line) {
    // "data: " alone gives an empty payload, which differs from nothing; "data:x" gives nothing.
    if (!line.startsWith("data: ")) return std::nullopt;
    return line.sliced(6);
}

}  // namespace qn
