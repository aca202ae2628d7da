#include "core/PlistDepth.h"

#include <QtEndian>
#include <algorithm>
#include <optional>
#include <vector>

namespace qn {

namespace {

// A big-endian unsigned number of `width` (1 to 8) bytes at `at`; nothing when it does
// not lie within the bytes.
std::optional<quint64> bigEndian(QByteArrayView bytes, quint64 at, quint64 width) {
    const quint64 size = quint64(bytes.size());
    if (width < 1 || width > 8 || at > size || width > size - at) return std::nullopt;
    quint64 value = 0;
    for (quint64 i = 0; i < width; ++i) value = value << 8 | quint8(bytes[qsizetype(at + i)]);
    return value;
}

// A binary list: the object table read through its trailer, and the longest chain of
// arrays, sets and dictionaries found by a walk with a stack of its own (the same object
// reached twice is judged once).
PlistNesting binaryNesting(QByteArrayView bytes, int limit) {
    constexpr quint64 kHeaderBytes = 8;
    constexpr quint64 kTrailerBytes = 32;
    const quint64 size = quint64(bytes.size());
    if (size < kHeaderBytes + kTrailerBytes) return PlistNesting::malformed;
    const quint64 trailer = size - kTrailerBytes;
    const quint64 offsetWidth = quint8(bytes[qsizetype(trailer + 6)]);
    const quint64 refWidth = quint8(bytes[qsizetype(trailer + 7)]);
    const quint64 objects = *bigEndian(bytes, trailer + 8, 8);
    const quint64 top = *bigEndian(bytes, trailer + 16, 8);
    const quint64 table = *bigEndian(bytes, trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8 || objects == 0 ||
        top >= objects || table > trailer || objects > (trailer - table) / offsetWidth)
        return PlistNesting::malformed;

    // The references an object holds (none for a leaf): where they start and how many.
    struct Children {
        quint64 at = 0;
        quint64 count = 0;
        bool container = false;  // an array, set or dictionary, even an empty one
    };
    const auto childrenOf = [&](quint64 object) -> std::optional<Children> {
        const std::optional<quint64> offset = bigEndian(bytes, table + object * offsetWidth, offsetWidth);
        if (!offset || *offset >= trailer) return std::nullopt;
        const quint8 marker = quint8(bytes[qsizetype(*offset)]);
        const quint8 type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return Children{};
        quint64 count = marker & 0x0F;
        quint64 at = *offset + 1;
        if (count == 0x0F) {
            // The count follows as an integer object.
            const std::optional<quint64> intMarker = bigEndian(bytes, at, 1);
            if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0x0F) > 3) return std::nullopt;
            const quint64 width = quint64(1) << (*intMarker & 0x0F);
            const std::optional<quint64> value = bigEndian(bytes, at + 1, width);
            if (!value) return std::nullopt;
            count = *value;
            at += 1 + width;
        }
        if (count > trailer) return std::nullopt;
        if (type == 0xD) count *= 2;  // keys, then values
        if (at > trailer || count > (trailer - at) / refWidth) return std::nullopt;
        return Children{at, count, true};
    };

    // Per object, one byte: not reached yet, on the walk's path, or judged (then its
    // chain of containers, at most `limit`, is the byte less kJudged).
    constexpr quint8 kUnseen = 0;
    constexpr quint8 kOnPath = 1;
    constexpr quint8 kJudged = 2;
    std::vector<quint8> state(objects, kUnseen);
    struct Frame {
        quint64 object;
        Children children;
        quint64 next = 0;
        int deepest = 0;  // of the children judged so far
    };
    std::vector<Frame> path;
    const auto enter = [&](quint64 object) -> std::optional<PlistNesting> {
        const std::optional<Children> children = childrenOf(object);
        if (!children) return PlistNesting::malformed;
        if (children->container && int(path.size()) >= limit) return PlistNesting::tooDeep;
        state[object] = kOnPath;
        path.push_back({object, *children});
        return std::nullopt;
    };
    if (const auto verdict = enter(top)) return *verdict;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.children.count) {
            const int own = frame.children.container ? frame.deepest + 1 : 0;
            state[frame.object] = quint8(kJudged + own);
            path.pop_back();
            if (!path.empty()) path.back().deepest = std::max(path.back().deepest, own);
            continue;
        }
        const quint64 child = *bigEndian(bytes, frame.children.at + frame.next * refWidth, refWidth);
        ++frame.next;
        if (child >= objects || state[child] == kOnPath) return PlistNesting::malformed;
        if (state[child] >= kJudged) {
            const int depth = state[child] - kJudged;
            if (int(path.size()) + depth > limit) return PlistNesting::tooDeep;
            frame.deepest = std::max(frame.deepest, depth);
            continue;
        }
        if (const auto verdict = enter(child)) return *verdict;
    }
    return PlistNesting::within;
}

// An XML list: its elements counted as they open and close. Declarations, comments,
// CDATA sections and the document type are passed over; quoted attribute values may
// hold ">".
PlistNesting xmlNesting(QByteArrayView bytes, int limit) {
    const QByteArrayView text = bytes;
    const auto find = [&text](qsizetype from, QByteArrayView what) { return text.indexOf(what, from); };
    int depth = 0;
    for (qsizetype at = text.indexOf('<'); at >= 0; at = text.indexOf('<', at)) {
        const QByteArrayView rest = text.sliced(at);
        qsizetype end = -1;
        if (rest.startsWith("<?")) {
            end = find(at, "?>");
        } else if (rest.startsWith("<!--")) {
            end = find(at + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            end = find(at, "]]>");
        } else if (rest.startsWith("<!")) {
            const qsizetype subset = text.indexOf('[', at);
            end = text.indexOf('>', at);
            if (subset >= 0 && end > subset) end = find(subset, "]>");
        } else {
            // A tag, to its ">" outside quotes.
            char quote = 0;
            for (qsizetype i = at + 1; i < text.size(); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    end = i;
                    break;
                }
            }
            if (end < 0) return PlistNesting::malformed;
            if (rest.startsWith("</")) {
                depth = std::max(0, depth - 1);
            } else if (text[end - 1] != '/' && ++depth > limit) {
                return PlistNesting::tooDeep;
            }
        }
        if (end < 0) return PlistNesting::malformed;
        at = end + 1;
    }
    return PlistNesting::within;
}

}  // namespace

PlistNesting plistNesting(QByteArrayView bytes, int limit) {
    limit = std::clamp(limit, 0, kMaxPlistNestingLimit);
    if (bytes.startsWith("bplist")) return binaryNesting(bytes, limit);
    // The list's own element and a leaf's are two more than its containers.
    return xmlNesting(bytes, limit + 2);
}

}  // namespace qn
