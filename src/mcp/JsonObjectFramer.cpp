#include "mcp/JsonObjectFramer.h"

#include <algorithm>

namespace qn {

using Verdict = JsonObjectCheck::Verdict;

JsonObjectFramer::JsonObjectFramer(qsizetype maxObjectBytes) : maxObjectBytes_(maxObjectBytes) {}

void JsonObjectFramer::append(QByteArrayView bytes) {
    const qint64 at = streamEnd_;
    streamEnd_ += bytes.size();
    QByteArray resumed;
    if (skipping_) {
        if (!skipDropped(bytes, at, resumed)) return;
        bytes = resumed;
    }
    hold(bytes);
}

void JsonObjectFramer::hold(QByteArrayView bytes) {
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
            const bool inside = offsetOf(at - 1) < keepFrom_;
            startCandidate(findCandidate(at));
            if (inside) break;  // it lay inside a dropped text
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
            if (offsetOf(at) < keepFrom_) {
                // It lies inside a text given up already: only what closes after that
                // text's end can count, so the search goes on from here.
                startCandidate(findCandidate(at));
            } else {
                dropTooDeep(at);
            }
            break;
        }
    }
    return std::nullopt;
}

void JsonObjectFramer::dropTooDeep(qsizetype index) {
    const std::optional<qint64> id = check_.responseID();
    dropped_.push_back({Reason::tooDeep, id});
    awaitingID_.reset();
    if (!id) awaitingID_ = Reason::tooDeep;
    // Nothing inside it may count, whatever lies past the level that was too deep: it is
    // followed on from there, the deeper levels by their brackets alone.
    check_.passLimit();
    followDropped(index);
}

void JsonObjectFramer::followDropped(qsizetype index) {
    // The rest of what is held is a suffix of the stream, as what is appended later is.
    const QByteArray rest = buffer_.sliced(index);
    const qint64 restAt = offsetOf(index);
    startCandidate(-1);
    skipping_ = true;
    window_.clear();
    QByteArray resumed;
    if (!rest.isEmpty() && skipDropped(rest, restAt, resumed)) hold(resumed);
}

void JsonObjectFramer::dropOversized() {
    const std::optional<qint64> id = check_.responseID();
    dropped_.push_back({Reason::tooLarge, id});
    awaitingID_.reset();
    // Messages are one a line: the dropped text runs at least to the end of the line it
    // began on, and nothing inside it may count.
    const qsizetype lineEnd = buffer_.indexOf('\n', start_ + 1);
    if (lineEnd < 0) {
        if (!id) awaitingID_ = Reason::tooLarge;
        // Its line has not ended yet: it is followed, holding none of its bytes, until it
        // closes, shows it is no JSON or its line ends.
        followDropped(buffer_.size());
        return;
    }
    // Its line ended before the limit (a log line's array, say): the search goes on with
    // the next line's first "{". The objects it holds open from there are not refused:
    // each goes on from where the check stands.
    const std::vector<qint64>& open = check_.openObjects();
    const qint64 lineEndAt = offsetOf(lineEnd);
    const auto first = std::upper_bound(open.begin(), open.end(), lineEndAt);
    const qsizetype firstOpen = first - open.begin();
    const qsizetype next = findCandidate(lineEnd + 1);
    if (first != open.end() && next >= 0 && offsetOf(next) == *first) {
        // The next "{" is the outermost of them: the check simply goes on with it.
        check_.rebase(firstOpen);
        startCandidate(next, true);
        return;
    }
    if (first != open.end()) {
        const auto stands = std::make_shared<const JsonObjectCheck>(check_);
        for (qsizetype k = firstOpen; k < qsizetype(open.size()); ++k) {
            resumable_.insert_or_assign(open[k], Resumable{stands, k, offsetOf(checked_)});
        }
    }
    startCandidate(next);
}

bool JsonObjectFramer::skipDropped(QByteArrayView bytes, qint64 at, QByteArray& resumed) {
    const qsizetype lineEnd = bytes.indexOf('\n');
    const QByteArrayView line = lineEnd < 0 ? bytes : bytes.first(lineEnd);
    JsonObjectCheck::Result result = check_.take(line, at);
    qsizetype used = result.used;
    while (result.verdict == Verdict::tooDeep) {
        // Past the depth the check follows in full, only where the levels close matters.
        check_.passLimit();
        result = check_.take(line.sliced(used), at + used);
        used += result.used;
    }
    switch (result.verdict) {
        case Verdict::open:
        case Verdict::tooDeep:
            break;
        case Verdict::closed:
            // It was one whole message: nothing inside it counts, the search goes on after it.
            droppedEnded();
            skipping_ = false;
            window_.clear();
            resumed = bytes.sliced(used).toByteArray();
            return true;
        case Verdict::refused:
            // It was no JSON text, so no message: a reply written into it (into a log line's
            // string cut off) is found; what closed before the refused byte was inside it.
            droppedEnded();
            return resumeOverWindow(bytes, at + used, resumed);
    }
    if (lineEnd < 0) {
        window_.append(bytes);
        // Only the last of it can matter; trimmed in halves, so that keeping it stays linear.
        if (window_.size() > 2 * maxObjectBytes_) window_.remove(0, window_.size() - maxObjectBytes_);
        return false;
    }
    // Its line ended with it still open, so it was no message either: the one object that
    // ends its line (a reply written into a log line's array cut off) is found, nothing
    // else inside it.
    droppedEnded();
    qsizetype last = lineEnd - 1;
    while (last >= 0 && (line[last] == ' ' || line[last] == '\t' || line[last] == '\r')) --last;
    bool endsWithBrace = last >= 0 && line[last] == '}';
    if (last < 0) {
        qsizetype w = window_.size() - 1;
        while (w >= 0 && (window_[w] == ' ' || window_[w] == '\t' || window_[w] == '\r')) --w;
        endsWithBrace = w >= 0 && window_[w] == '}';
        last = w - window_.size();
    }
    return resumeOverWindow(bytes, endsWithBrace ? at + last : at + lineEnd, resumed);
}

void JsonObjectFramer::droppedEnded() {
    const std::optional<Reason> reason = std::exchange(awaitingID_, std::nullopt);
    if (!reason) return;
    // Only its top-level members count: the check followed every level inside by its
    // brackets, and an "id" nested in its result is no member of it.
    if (const std::optional<qint64> id = check_.responseID()) dropped_.push_back({*reason, id, true});
}

bool JsonObjectFramer::resumeOverWindow(QByteArrayView bytes, qint64 keepFrom, QByteArray& resumed) {
    skipping_ = false;
    keepFrom_ = keepFrom;
    if (window_.size() > maxObjectBytes_) window_.remove(0, window_.size() - maxObjectBytes_);
    resumed = std::exchange(window_, {});
    resumed.append(bytes);
    return true;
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

std::vector<JsonObjectFramer::Dropped> JsonObjectFramer::takeDropped() {
    return std::exchange(dropped_, {});
}

}  // namespace qn
