#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <set>

#include "mcp/JsonObjectCheck.h"

namespace qn {

// Cuts a byte stream (a child's standard output) into JSON objects. An object starts at
// a "{" and runs through the "}" that closes it; the bytes between are followed by a
// JSON syntax check (JsonObjectCheck), so braces inside strings and escaped quotes do
// not count and multi-byte UTF-8 passes through untouched. Text before an object's "{"
// is dropped, and so is a "{" whose following bytes no JSON object could continue
// ("state={ partial" in a log line): the search goes on from the byte after it, so that
// a stray brace never hides the replies that follow. Replies need not end with a line
// feed, and may be split across reads anywhere.
//
// An object that stays open past `maxObjectBytes` is not buffered further: it is dropped
// as a whole (its remaining bytes are skipped until it closes, or until a byte shows it
// was no JSON after all) and overflowed() reports it once, so that a child that never
// closes a reply cannot make the buffer grow without bound. One nested past
// JsonObjectCheck::kMaxDepth levels (which no JSON reader here accepts) is dropped with
// the bytes before the level that was too deep.
//
// Work is linear in the bytes: when a "{" is refused, every object it held open at the
// refused byte would be refused at that same byte, so those are never looked at again;
// the "{"s left to try lie inside its strings or in objects that closed, and no byte is
// followed by more than a few checks.
class JsonObjectFramer {
public:
    static constexpr qsizetype kDefaultMaxObjectBytes = 32 * 1024 * 1024;

    explicit JsonObjectFramer(qsizetype maxObjectBytes = kDefaultMaxObjectBytes);

    // Appends output read from the child.
    void append(QByteArrayView bytes);

    // Takes the first complete object off the front: the bytes from its "{" through its
    // closing "}". Nothing when no object is complete yet.
    std::optional<QByteArray> takeObject();

    // True (once) when an object was dropped for exceeding the size limit since the
    // last call.
    bool takeOverflow();

    // Bytes held for an object that has not closed yet.
    qsizetype bufferedBytes() const { return buffer_.size() - start_; }

    qsizetype maxObjectBytes() const { return maxObjectBytes_; }

private:
    // Stream offset of buffer_[index].
    qint64 offsetOf(qsizetype index) const { return streamEnd_ - buffer_.size() + index; }
    // Makes the first "{" at or after buffer_[from] not known to be refused the object
    // being checked; drops everything before it (all of the buffer when there is none).
    void nextCandidate(qsizetype from);

    qsizetype maxObjectBytes_;
    QByteArray buffer_;       // held output; the object being checked starts at start_
    qsizetype start_ = 0;     // its "{" (buffer_ is empty when there is none)
    qsizetype checked_ = 0;   // bytes of buffer_ the check has taken
    qint64 streamEnd_ = 0;    // bytes appended so far
    JsonObjectCheck check_;
    std::set<qint64> refused_;  // stream offsets of "{"s known to be refused
    bool discarding_ = false;   // skipping the rest of an oversized object
    bool overflowed_ = false;
};

}  // namespace qn
