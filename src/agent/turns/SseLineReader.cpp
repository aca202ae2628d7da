/*
 * Cuts a byte stream into lines and picks the "data: " payloads out of them. append makes a chunk
 * the current one or queues it; nextLine scans the current chunk and moves on to the queued bytes
 * when it is used up; nextDataPayload filters what nextLine gives. A line within one chunk is
 * returned as a view into it, a line cut between chunks is joined in carry_.
 */
#include "agent/turns/SseLineReader.h"

#include <cstring>

#include "agent/turns/StreamBounds.h"

namespace qn {

void SseLineReader::append(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    // With bytes already queued the new ones must go behind them, or the stream would be read out
    // of order.
    if (pos_ >= chunk_.size() && pending_.isEmpty()) {
        chunk_ = bytes;  // shared, not copied
        pos_ = 0;
        nextCR_ = -1;
    } else {
        pending_.append(bytes);
    }
}

void SseLineReader::finish() { finished_ = true; }

void SseLineReader::takeChunk() {
    chunk_ = std::move(pending_);
    pending_ = QByteArray();
    pos_ = 0;
    nextCR_ = -1;
}

qsizetype SseLineReader::findCarriageReturn(qsizetype from) const {
    const void* cr = std::memchr(chunk_.constData() + from, '\r', static_cast<size_t>(chunk_.size() - from));
    return cr ? static_cast<const char*>(cr) - chunk_.constData() : chunk_.size();
}

void SseLineReader::tooLong() const {
    throw StreamBoundError(QStringLiteral("a line of the model's answer is longer than ") + byteSizeText(maxLineBytes_));
}

std::optional<QByteArrayView> SseLineReader::nextLine() {
    // The last call returned a view into carry_, so its bytes can be dropped only now.
    if (carryIsLine_) {
        carry_.clear();
        carryIsLine_ = false;
    }
    for (;;) {
        if (pos_ >= chunk_.size()) {
            if (pending_.isEmpty()) break;
            takeChunk();
        }
        const char* data = chunk_.constData();
        const qsizetype size = chunk_.size();
        if (skipLineFeed_) {
            skipLineFeed_ = false;
            if (data[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        // The "\r" search runs once per "\r" (or once per chunk when there is none),
        // so a stream without them costs one memchr per line.
        if (nextCR_ < pos_) nextCR_ = findCarriageReturn(pos_);
        const void* lf = std::memchr(data + pos_, '\n', static_cast<size_t>(std::min(size, nextCR_) - pos_));
        qsizetype end = lf ? static_cast<const char*>(lf) - data : nextCR_;
        // Tested before the copy into carry_: with a bound of 10, 6 carried bytes and 5 new ones
        // throw, though no terminator has been seen.
        if (carry_.size() + (end - pos_) > maxLineBytes_) tooLong();
        if (end >= size) {
            // No terminator in this chunk: keep the start of the line for the next one.
            carry_.append(data + pos_, size - pos_);
            pos_ = size;
            continue;
        }
        qsizetype next = end + 1;
        if (data[end] == '\r') {
            if (next < size) {
                if (data[next] == '\n') ++next;
            } else {
                // Only the next chunk tells whether a "\n" follows. "a\r" and then "\nb\n" give
                // "a" and "b", without an empty line between them.
                skipLineFeed_ = true;
            }
        }
        const qsizetype start = pos_;
        pos_ = next;
        if (carry_.isEmpty()) return QByteArrayView(data + start, end - start);
        carry_.append(data + start, end - start);
        carryIsLine_ = true;
        return QByteArrayView(carry_);
    }
    if (finished_ && !carry_.isEmpty()) {
        // Marks the unterminated last line as handed out, so the next call clears it and returns
        // nothing.
        carryIsLine_ = true;
        return QByteArrayView(carry_);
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
    if (line.size() < 6 || std::memcmp(line.data(), "data: ", 6) != 0) return std::nullopt;
    return line.sliced(6);
}

}  // namespace qn
