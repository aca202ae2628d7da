#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace qn {

// Cuts a byte stream (a child's standard output) into JSON objects by balanced braces.
// Braces inside strings and escaped quotes do not count; bytes are compared one by one,
// so multi-byte UTF-8 passes through untouched. Text before an object's "{" is dropped.
// Replies need not end with a line feed.
//
// An object that stays open past `maxObjectBytes` is not buffered further: it is dropped
// as a whole (its remaining bytes are skipped until its braces close) and overflowed()
// reports it once, so that a child that never closes a reply cannot make the buffer grow
// without bound. The scan is incremental: bytes are looked at once, however the output
// is split into reads.
class JsonObjectFramer {
public:
    static constexpr qsizetype kDefaultMaxObjectBytes = 32 * 1024 * 1024;

    explicit JsonObjectFramer(qsizetype maxObjectBytes = kDefaultMaxObjectBytes);

    // Appends output read from the child.
    void append(QByteArrayView bytes);

    // Takes the first complete object off the front: the bytes from its "{" through its
    // matching "}". Nothing when no object is complete yet.
    std::optional<QByteArray> takeObject();

    // True (once) when an object was dropped for exceeding the size limit since the
    // last call.
    bool takeOverflow();

    // Bytes held for an object that has not closed yet.
    qsizetype bufferedBytes() const { return buffer_.size(); }

    qsizetype maxObjectBytes() const { return maxObjectBytes_; }

private:
    // Advances the brace scanner over one byte; true when that byte closed the object.
    bool step(char c);
    void resetScan();

    qsizetype maxObjectBytes_;
    QByteArray buffer_;     // starts with "{" whenever it is not empty
    qsizetype scanned_ = 0; // bytes of buffer_ already run through step()
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool discarding_ = false;  // skipping the rest of an oversized object
    bool overflowed_ = false;
};

}  // namespace qn
