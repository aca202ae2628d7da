#include "app/editor/CaretMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qn {

namespace {

// One step of the edit script: the old text's character at `x` removed, or the new text's
// character at `y` added (at `x` of the old text).
struct Step {
    int x;
    int y;
    bool added;
};

}  // namespace

CaretMap::CaretMap(const QString& before, const QString& after, qsizetype maxSteps)
    : after_(after), oldSize_(before.size()) {
    const qsizetype most = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < most && before[head] == after[head]) ++head;
    if (head > 0 && before[head - 1].isHighSurrogate()) --head;
    qsizetype tail = 0;
    while (tail < most - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    if (tail > 0 && before[before.size() - tail].isLowSurrogate()) --tail;
    const QStringView a = QStringView(before).mid(head, before.size() - head - tail);
    const QStringView b = QStringView(after).mid(head, after.size() - head - tail);
    if (a.isEmpty() && b.isEmpty()) return;
    if (a.isEmpty() || b.isEmpty() || !compare(a, b, head, maxSteps)) {
        exact_ = a.isEmpty() || b.isEmpty();
        changes_ = {Change{head, a.size(), head, b.size()}};
    }
}

bool CaretMap::compare(QStringView a, QStringView b, qsizetype head, qsizetype maxSteps) {
    constexpr qsizetype kMaxInt = std::numeric_limits<int>::max() / 4;
    if (a.size() > kMaxInt || b.size() > kMaxInt) return false;
    const int n = static_cast<int>(a.size());
    const int m = static_cast<int>(b.size());
    // Round d tries d + 1 diagonals: past this many rounds the bound is spent anyway.
    const int rounds = static_cast<int>(std::min<qsizetype>(
        qsizetype(n) + m, static_cast<qsizetype>(std::sqrt(2.0 * double(std::max<qsizetype>(maxSteps, 0)))) + 2));
    // Runs of text along the diagonals are compared too: a few times the middle's length
    // on top of the bound, so a long text with a few changes is still compared exactly.
    const qsizetype bound = maxSteps + kStepsPerChar * (qsizetype(n) + m);
    const int off = rounds + 1;
    // v[off + k]: how far (in the old text) the furthest path of diagonal k reached.
    std::vector<int> v(2 * std::size_t(rounds) + 3, 0);
    // Each round's v (diagonals -d..d) as the round found it, to walk the path back; round
    // d's starts at d * d.
    std::vector<int> trace;
    int found = -1;
    for (int d = 0; d <= rounds && found < 0; ++d) {
        trace.insert(trace.end(), v.begin() + (off - d), v.begin() + (off + d + 1));
        for (int k = -d; k <= d; k += 2) {
            int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
            int y = x - k;
            const int from = x;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            steps_ += 1 + (x - from);
            v[off + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
            if (steps_ > bound) return false;
        }
    }
    if (found < 0) return false;

    // Back from the end to the start, one edit per round.
    std::vector<Step> script;
    script.reserve(std::size_t(found));
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const int* seen = trace.data() + std::size_t(d) * std::size_t(d) + d;  // seen[k], k in -d..d
        const int k = x - y;
        const bool down = k == -d || (k != d && seen[k - 1] < seen[k + 1]);
        const int px = seen[down ? k + 1 : k - 1];
        const int py = px - (down ? k + 1 : k - 1);
        script.push_back(Step{px, py, down});
        x = px;
        y = py;
    }
    std::reverse(script.begin(), script.end());
    for (const Step& s : script) {
        const qsizetype at = head + s.x;
        const qsizetype to = head + s.y;
        if (changes_.isEmpty() || changes_.last().at + changes_.last().removed != at ||
            changes_.last().to + changes_.last().added != to) {
            joinAcrossShortRuns();
            changes_.append(Change{at, 0, to, 0});
        }
        ++(s.added ? changes_.last().added : changes_.last().removed);
    }
    joinAcrossShortRuns();
    return true;
}

void CaretMap::joinAcrossShortRuns() {
    // A word rewritten shares a letter or two with the old one by chance ("hello" and
    // "goodbye" share an "o"): a run both texts hold between a rewrite and another change,
    // no longer than either, belongs to them, so a caret in the old word goes after the
    // new one. Text only added or only taken away on both sides leaves the run as it is.
    const auto rewrite = [](const Change& c) { return c.removed > 0 && c.added > 0; };
    while (changes_.size() >= 2) {
        const Change& left = changes_[changes_.size() - 2];
        const Change& right = changes_.last();
        const qsizetype run = right.at - (left.at + left.removed);
        if (run > std::max(left.removed, left.added) || run > std::max(right.removed, right.added)) return;
        if (!rewrite(left) && !rewrite(right)) return;
        const Change joined{left.at, right.at + right.removed - left.at, left.to, right.to + right.added - left.to};
        changes_.removeLast();
        changes_.last() = joined;
    }
}

qsizetype CaretMap::map(qsizetype position) const {
    const qsizetype p = std::clamp<qsizetype>(position, 0, oldSize_);
    qsizetype moved = 0;  // how far the text before `p` moved so far
    qsizetype out = -1;
    for (const Change& c : changes_) {
        if (p < c.at) break;
        if (p == c.at) {
            // At the start of a change: before it, unless text was only added at the very end.
            out = c.removed == 0 && p == oldSize_ ? c.to + c.added : c.to;
            break;
        }
        if (p <= c.at + c.removed) {
            // Inside text that went, or at its end: the end of what came instead (an
            // approximate change: the same share of it).
            out = exact_ ? c.to + c.added : c.to + (p - c.at) * c.added / c.removed;
            break;
        }
        moved += c.added - c.removed;
    }
    if (out < 0) out = p + moved;
    out = std::clamp<qsizetype>(out, 0, after_.size());
    if (out > 0 && out < after_.size() && after_[out - 1].isHighSurrogate() && after_[out].isLowSurrogate()) --out;
    return out;
}

}  // namespace qn
