#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace qn {

// Splits a byte stream into lines as the bytes arrive: append() each chunk as it is
// received, then take the complete lines with nextLine(). A line ends at "\n", "\r\n"
// or a lone "\r" (also when the "\r" and the "\n" arrive in different chunks); the
// terminator is not part of the line. Lines stay bytes: a UTF-8 sequence cut between
// two chunks is whole again in its line, since every terminator is ASCII.
//
// Each byte is scanned once, however the stream is cut into chunks.
class SseLineReader {
public:
    void append(QByteArrayView bytes);
    // The end of the input: a last line without terminator becomes complete.
    void finish();

    // The next complete line, or nothing when no complete line is buffered. The view
    // is valid until the next call of any member.
    std::optional<QByteArrayView> nextLine();

    // The next complete "data: " line's payload (skipping every other line), or
    // nothing. Same validity as nextLine().
    std::optional<QByteArrayView> nextDataPayload();

    // Bytes held for a line that is not complete yet.
    qsizetype pendingBytes() const { return buffer_.size() - start_; }

private:
    QByteArray buffer_;
    qsizetype start_ = 0;    // first byte of the current line
    qsizetype scanned_ = 0;  // bytes from start_ known to hold no terminator
    bool skipLineFeed_ = false;  // the previous line ended at "\r": drop a "\n" that follows
    bool finished_ = false;
};

// Server-sent events: a line counts only when it begins with "data: " (the space
// included); the rest of the line is the payload.
std::optional<QByteArrayView> sseDataPayload(QByteArrayView line);

}  // namespace qn
