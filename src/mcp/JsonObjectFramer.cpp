#include "mcp/JsonObjectFramer.h"

namespace qn {

using Verdict = JsonObjectCheck::Verdict;

JsonObjectFramer::JsonObjectFramer(qsizetype maxObjectBytes) : maxObjectBytes_(maxObjectBytes) {}

void JsonObjectFramer::append(QByteArrayView bytes) {
    qsizetype from = 0;
    if (discarding_) {
        // Skip the rest of the oversized object. What follows its last "}" is kept; a
        // byte that shows it was no JSON after all is looked at afresh.
        const JsonObjectCheck::Result result = check_.take(bytes, streamEnd_);
        if (result.verdict == Verdict::open) {
            streamEnd_ += bytes.size();
            return;
        }
        discarding_ = false;
        from = result.used;
    }
    if (!buffer_.isEmpty()) {
        buffer_.append(bytes);
        streamEnd_ += bytes.size();
        return;
    }
    // Nothing pending: text before the next "{" can never belong to an object.
    const qsizetype brace = bytes.sliced(from).indexOf('{');
    streamEnd_ += bytes.size();
    if (brace < 0) return;
    buffer_ = bytes.sliced(from + brace).toByteArray();
    start_ = 0;
    check_.begin(offsetOf(0));
    checked_ = 1;
}

std::optional<QByteArray> JsonObjectFramer::takeObject() {
    while (!buffer_.isEmpty()) {
        const JsonObjectCheck::Result result =
            check_.take(QByteArrayView(buffer_).sliced(checked_), offsetOf(checked_));
        const qsizetype at = checked_ + result.used;
        switch (result.verdict) {
        case Verdict::open:
            checked_ = buffer_.size();
            if (bufferedBytes() > maxObjectBytes_) {
                // Still open and already too large: drop it and skip the rest of it as
                // it arrives (the check goes on for that).
                buffer_.clear();
                start_ = checked_ = 0;
                refused_.clear();
                check_.forgetOffsets();
                discarding_ = true;
                overflowed_ = true;
            }
            return std::nullopt;
        case Verdict::closed: {
            QByteArray object = buffer_.mid(start_, at - start_);
            nextCandidate(at);
            return object;
        }
        case Verdict::refused: {
            // The objects it holds open are refused at the same byte; the search goes on
            // just after its "{".
            const std::vector<qint64>& open = check_.openObjects();
            refused_.insert(std::next(open.begin()), open.end());
            nextCandidate(start_ + 1);
            break;
        }
        case Verdict::tooDeep:
            nextCandidate(at);
            break;
        }
    }
    return std::nullopt;
}

void JsonObjectFramer::nextCandidate(qsizetype from) {
    qsizetype brace = buffer_.indexOf('{', from);
    while (brace >= 0) {
        const qint64 at = offsetOf(brace);
        refused_.erase(refused_.begin(), refused_.lower_bound(at));
        if (refused_.empty() || *refused_.begin() != at) break;
        refused_.erase(refused_.begin());
        brace = buffer_.indexOf('{', brace + 1);
    }
    if (brace < 0) {
        buffer_.clear();
        start_ = checked_ = 0;
        refused_.clear();
        return;
    }
    // The bytes before it are dropped once they are the larger part, so that dropping
    // stays linear however many objects one read holds.
    if (brace > buffer_.size() / 2) {
        buffer_.remove(0, brace);
        brace = 0;
    }
    start_ = brace;
    check_.begin(offsetOf(start_));
    checked_ = start_ + 1;
}

bool JsonObjectFramer::takeOverflow() {
    const bool was = overflowed_;
    overflowed_ = false;
    return was;
}

}  // namespace qn
