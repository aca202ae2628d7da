#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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
// An object that stays open past `maxObjectBytes`, or that nests deeper than
// JsonObjectCheck::kMaxDepth levels (which no JSON reader here accepts), is given up:
// takeDropped() reports it, and nothing inside it counts. A child writes one message a
// line, so it is followed, holding only its last bytes, from where it was given up to
// its own closing "}" (a whole message: skipped whole, the search goes on after it), to
// the byte that shows it is no JSON, or to the end of its line with it still open. In
// those two cases it was no message (a log line cut off), and a reply written into it is
// found: the search goes on over its last `maxObjectBytes` and takes only an object that
// closes after that byte, or the one that ends the line. So a child that never closes an
// object cannot make the buffer grow without bound. When the line of an object dropped
// for its size ended before the limit (an array running over many lines), the search
// goes on with the first "{" of the line after it. An object nested too deep that begins
// inside the last bytes of a text given up is not reported (it lies inside that text,
// where nothing counts): the search goes on from its level that was too deep.
//
// Work is linear in the bytes: when a "{" is refused, every object it held open at the
// refused byte would be refused at that same byte, so those are never looked at again;
// the "{"s left to try lie inside its strings or in objects that closed, and no byte is
// followed by more than a few checks. When one is dropped for its size, the objects it
// holds open past its line go on from where the check stands (inside them it followed
// each all along), so their bytes are not read again either.
class JsonObjectFramer {
public:
    static constexpr qsizetype kDefaultMaxObjectBytes = 32 * 1024 * 1024;

    explicit JsonObjectFramer(qsizetype maxObjectBytes = kDefaultMaxObjectBytes);

    // Appends output read from the child.
    void append(QByteArrayView bytes);

    // Takes the first complete object off the front: the bytes from its "{" through its
    // closing "}". Nothing when no object is complete yet.
    std::optional<QByteArray> takeObject();

    // Why an object was given up.
    enum class Reason { tooLarge, tooDeep };
    struct Dropped {
        Reason reason;
        // The id it carried when it was a JSON-RPC response by the members read before
        // the point it was given up at (JsonObjectCheck::responseID()); else nothing.
        std::optional<qint64> id;
        // A second report of a text followed past that point: its members read by its end
        // (the official SDK writes "id" last) made it a response with `id`.
        bool idAtEnd = false;
        bool operator==(const Dropped&) const = default;
    };

    // The objects given up since the last call, in order: each when it is given up, and
    // once more (idAtEnd) when it named no request then but its top-level members read
    // by its end (its closing "}", the byte that shows it is no JSON, or the end of its
    // line) make it a response. Nothing inside it counts for that.
    std::vector<Dropped> takeDropped();

    // Bytes held for an object that has not closed yet.
    qsizetype bufferedBytes() const { return buffer_.size() - start_; }

    qsizetype maxObjectBytes() const { return maxObjectBytes_; }

private:
    // Where an object that a dropped one held open stands: the check as it stood when
    // that one was dropped (the object is its openObjects()[index]) and the stream
    // offset up to which it had read.
    struct Resumable {
        std::shared_ptr<const JsonObjectCheck> check;
        qsizetype index = 0;
        qint64 checkedTo = 0;
    };

    // Stream offset of buffer_[index], and the index of a stream offset.
    qint64 offsetOf(qsizetype index) const { return streamEnd_ - buffer_.size() + index; }
    qsizetype indexOf(qint64 offset) const { return qsizetype(offset - (streamEnd_ - buffer_.size())); }
    // The first "{" at or after buffer_[from] not known to be refused; -1 when none.
    qsizetype findCandidate(qsizetype from);
    // Makes the "{" at buffer_[index] (none: -1) the object being checked: the check
    // goes on as it stands (`checkGoesOn`: it already follows that object), resumes
    // where a dropped object left it, or starts afresh. Drops everything before it.
    void startCandidate(qsizetype index, bool checkGoesOn = false);
    // Takes bytes that are a suffix of the stream: appended to the object being checked,
    // or searched for the next "{".
    void hold(QByteArrayView bytes);
    // Drops the object being checked, which has outgrown the limit.
    void dropOversized();
    // Gives up the object being checked, which opens a level too deep at buffer_[index].
    void dropTooDeep(qsizetype index);
    // Follows the object given up from buffer_[index] on, holding none of its bytes.
    void followDropped(qsizetype index);
    // The followed text has ended: reports it again when its id came after the drop.
    void droppedEnded();
    // Follows a dropped object through `bytes` (the first of them at stream offset `at`);
    // once it has ended, true with the bytes the search goes on with in `resumed`.
    bool skipDropped(QByteArrayView bytes, qint64 at, QByteArray& resumed);
    // Ends the skip: the search goes on over the last bytes of the dropped text and
    // `bytes`, and takes no object that closes before stream offset `keepFrom`.
    bool resumeOverWindow(QByteArrayView bytes, qint64 keepFrom, QByteArray& resumed);

    qsizetype maxObjectBytes_;
    QByteArray buffer_;       // held output; the object being checked starts at start_
    qsizetype start_ = 0;     // its "{" (buffer_ is empty when there is none)
    qsizetype checked_ = 0;   // bytes of buffer_ the check has taken
    qint64 streamEnd_ = 0;    // bytes appended so far
    JsonObjectCheck check_;
    bool skipping_ = false;                  // following a dropped object past the held bytes
    std::optional<Reason> awaitingID_;       // why it was dropped, while its id may still come
    QByteArray window_;                      // its last bytes, up to twice the limit
    qint64 keepFrom_ = 0;                    // objects closing before this offset lay inside one
    std::set<qint64> refused_;               // stream offsets of "{"s known to be refused
    std::map<qint64, Resumable> resumable_;  // "{"s that a dropped object held open
    std::vector<Dropped> dropped_;
};

}  // namespace qn
