#include "mcp/JsonObjectFramer.h"

namespace qn {

using Verdict = JsonObjectCheck::Verdict;

JsonObjectFramer::JsonObjectFramer(qsizetype maxObjectBytes) : maxObjectBytes_(maxObjectBytes) {}

void JsonObjectFramer::append(QByteArrayView bytes) {
    streamEnd_ += bytes.size();
    if (!buffer_.isEmpty()) {
        buffer_.append(bytes);
        return;
    }
    // Nothing pending: text before the next "{" can never belong to an object.
    const qsizetype brace = bytes.indexOf('{');
    if (brace < 0) return;
    buffer_ = bytes.sliced(brace).toByteArray();
    startCandidate(0);
}

std::optional<QByteArray> JsonObjectFramer::takeObject() {
    while (!buffer_.isEmpty()) {
        const JsonObjectCheck::Result result =
            check_.take(QByteArrayView(buffer_).sliced(checked_), offsetOf(checked_));
        const qsizetype at = checked_ + result.used;
        switch (result.verdict) {
        case Verdict::open:
            checked_ = buffer_.size();
            if (bufferedBytes() <= maxObjectBytes_) return std::nullopt;
            dropOversized();
            break;
        case Verdict::closed: {
            QByteArray object = buffer_.mid(start_, at - start_);
            startCandidate(findCandidate(at));
            return object;
        }
        case Verdict::refused: {
            // The objects it holds open are refused at the same byte; the search goes on
            // just after its "{".
            const std::vector<qint64>& open = check_.openObjects();
            refused_.insert(std::next(open.begin()), open.end());
            startCandidate(findCandidate(start_ + 1));
            break;
        }
        case Verdict::tooDeep:
            startCandidate(findCandidate(at));
            break;
        }
    }
    return std::nullopt;
}

void JsonObjectFramer::dropOversized() {
    overflows_.push_back(check_.responseID());
    // The search goes on just after its "{", as after a refused one. The objects it holds
    // open are not refused: each goes on from where the check stands.
    const std::vector<qint64>& open = check_.openObjects();
    const qsizetype next = findCandidate(start_ + 1);
    if (open.size() > 1 && next >= 0 && offsetOf(next) == open[1]) {
        // The next "{" is the outermost of them: the check simply goes on with it.
        check_.rebase(1);
        startCandidate(next, true);
        return;
    }
    if (open.size() > 1) {
        const auto stands = std::make_shared<const JsonObjectCheck>(check_);
        for (qsizetype k = 1; k < qsizetype(open.size()); ++k) {
            resumable_.insert_or_assign(open[k], Resumable{stands, k, offsetOf(checked_)});
        }
    }
    startCandidate(next);
}

qsizetype JsonObjectFramer::findCandidate(qsizetype from) {
    qsizetype brace = buffer_.indexOf('{', from);
    while (brace >= 0) {
        const qint64 at = offsetOf(brace);
        refused_.erase(refused_.begin(), refused_.lower_bound(at));
        resumable_.erase(resumable_.begin(), resumable_.lower_bound(at));
        if (refused_.empty() || *refused_.begin() != at) return brace;
        refused_.erase(refused_.begin());
        brace = buffer_.indexOf('{', brace + 1);
    }
    return -1;
}

void JsonObjectFramer::startCandidate(qsizetype index, bool checkGoesOn) {
    if (index < 0) {
        buffer_.clear();
        start_ = checked_ = 0;
        refused_.clear();
        resumable_.clear();
        return;
    }
    const qint64 at = offsetOf(index);
    const qint64 checkedTo = offsetOf(checked_);
    // The bytes before it are dropped once they are the larger part, so that dropping
    // stays linear however many objects one read holds.
    if (index > buffer_.size() / 2) {
        buffer_.remove(0, index);
        index = 0;
    }
    start_ = index;
    const auto resumed = resumable_.find(at);
    if (checkGoesOn) {
        checked_ = indexOf(checkedTo);
    } else if (resumed != resumable_.end()) {
        check_ = *resumed->second.check;
        check_.rebase(resumed->second.index);
        checked_ = indexOf(resumed->second.checkedTo);
    } else {
        check_.begin(at);
        checked_ = start_ + 1;
    }
    if (resumed != resumable_.end()) resumable_.erase(resumed);
}

std::vector<std::optional<qint64>> JsonObjectFramer::takeOverflows() {
    return std::exchange(overflows_, {});
}

}  // namespace qn
