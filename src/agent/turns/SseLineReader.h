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
// Each byte is scanned once, however the stream is cut into chunks. A chunk is shared,
// not copied (QByteArray is implicitly shared); only a line cut between chunks is
// copied to join its parts.
//
// A line is at most `maxLineBytes` long: nextLine() throws StreamBoundError as soon as
// one is longer, whether it is complete or still arriving, so an endless line holds at
// most that much (and the chunk being read).
class SseLineReader {
public:
    static constexpr qsizetype kDefaultMaxLineBytes = 4 * 1024 * 1024;
    explicit SseLineReader(qsizetype maxLineBytes = kDefaultMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // Adds the next chunk. Lines of the previous chunk not yet taken stay available.
    void append(const QByteArray& bytes);
    void append(QByteArrayView bytes) { append(bytes.toByteArray()); }
    void append(const char* bytes) { append(QByteArray(bytes)); }
    // The end of the input: a last line without terminator becomes complete.
    void finish();

    // The next complete line, or nothing when no complete line is buffered. The view
    // is valid until the next call of any member. Throws StreamBoundError for a line
    // longer than the bound.
    std::optional<QByteArrayView> nextLine();

    // The next complete "data: " line's payload (skipping every other line), or
    // nothing. Same validity as nextLine().
    std::optional<QByteArrayView> nextDataPayload();

    // Bytes held for a line that is not complete yet.
    qsizetype pendingBytes() const {
        return (carryIsLine_ ? 0 : carry_.size()) + (chunk_.size() - pos_) + pending_.size();
    }

private:
    void takeChunk();
    qsizetype findCarriageReturn(qsizetype from) const;
    [[noreturn]] void tooLong() const;

    qsizetype maxLineBytes_;

    QByteArray carry_;      // start of a line whose end has not arrived
    bool carryIsLine_ = false;  // carry_ was handed out as a line: drop it on the next call
    QByteArray chunk_;      // the chunk being read
    qsizetype pos_ = 0;     // first unread byte of chunk_
    qsizetype nextCR_ = -1; // first "\r" at or after pos_ in chunk_, or chunk_.size()
    QByteArray pending_;    // chunks appended while chunk_ was still being read
    bool skipLineFeed_ = false;  // the previous line ended at "\r": drop a "\n" that follows
    bool finished_ = false;
};

// Server-sent events: a line counts only when it begins with "data: " (the space
// included); the rest of the line is the payload.
std::optional<QByteArrayView> sseDataPayload(QByteArrayView line);

}  // namespace qn
