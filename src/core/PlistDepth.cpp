#include "core/PlistDepth.h"

#include <QtEndian>
#include <algorithm>
#include <optional>
#include <unordered_map>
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

// A binary list: the object table read through its trailer, walked from the top object
// with a stack of its own. What each array, set and dictionary holds (its deepest chain of
// containers, its values and bytes, every object it names counted each time it names it)
// is found once and kept for the other places that name it.
PlistCheck binaryCheck(QByteArrayView bytes, const PlistBounds& bounds) {
    constexpr quint64 kHeaderBytes = 8;
    constexpr quint64 kTrailerBytes = 32;
    const quint64 size = quint64(bytes.size());
    if (size < kHeaderBytes + kTrailerBytes) return PlistCheck::malformed;
    const quint64 trailer = size - kTrailerBytes;
    const quint64 offsetWidth = quint8(bytes[qsizetype(trailer + 6)]);
    const quint64 refWidth = quint8(bytes[qsizetype(trailer + 7)]);
    const quint64 objects = *bigEndian(bytes, trailer + 8, 8);
    const quint64 top = *bigEndian(bytes, trailer + 16, 8);
    const quint64 table = *bigEndian(bytes, trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8 || objects == 0 ||
        top >= objects || table > trailer || objects > (trailer - table) / offsetWidth)
        return PlistCheck::malformed;

    // An object as its marker and length give it: a container's references (where they
    // start and how many), or the bytes a leaf's string or data is copied into.
    struct Object {
        bool container = false;  // an array, set or dictionary, even an empty one
        quint64 at = 0;
        quint64 count = 0;
        quint64 bytes = 0;
    };
    const auto objectAt = [&](quint64 object) -> std::optional<Object> {
        const std::optional<quint64> offset = bigEndian(bytes, table + object * offsetWidth, offsetWidth);
        if (!offset || *offset >= trailer) return std::nullopt;
        const quint8 marker = quint8(bytes[qsizetype(*offset)]);
        const quint8 type = marker >> 4;
        // Data, ASCII and UTF-16 strings, arrays, sets and dictionaries carry a length;
        // the other kinds are fixed in size and copy nothing.
        const bool container = type == 0xA || type == 0xC || type == 0xD;
        if (!container && type != 0x4 && type != 0x5 && type != 0x6) return Object{};
        quint64 count = marker & 0x0F;
        quint64 at = *offset + 1;
        if (count == 0x0F) {
            // The length follows as an integer object.
            const std::optional<quint64> intMarker = bigEndian(bytes, at, 1);
            if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0x0F) > 3) return std::nullopt;
            const quint64 width = quint64(1) << (*intMarker & 0x0F);
            const std::optional<quint64> value = bigEndian(bytes, at + 1, width);
            if (!value) return std::nullopt;
            count = *value;
            at += 1 + width;
        }
        if (at > trailer || count > trailer) return std::nullopt;
        if (!container) {
            // UTF-16 is copied as UTF-8: up to three bytes for each of its units. A string
            // is copied with its terminating zero.
            const quint64 unit = type == 0x6 ? 2 : 1;
            if (count > (trailer - at) / unit) return std::nullopt;
            return Object{false, at, 0, type == 0x4 ? count : (type == 0x6 ? count * 3 : count) + 1};
        }
        if (type == 0xD) count *= 2;  // keys, then values
        if (count > (trailer - at) / refWidth) return std::nullopt;
        return Object{true, at, count, 0};
    };

    // What an array, set or dictionary holds, itself included.
    struct Holds {
        int depth = 0;  // its chain of containers
        quint64 values = 0;
        quint64 bytes = 0;
    };
    // Per object: not reached yet, on the walk's path, or judged (its Holds kept).
    constexpr quint8 kUnseen = 0;
    constexpr quint8 kOnPath = 1;
    constexpr quint8 kJudged = 2;
    std::vector<quint8> state(objects, kUnseen);
    std::unordered_map<quint64, Holds> judged;
    struct Frame {
        quint64 object;
        Object contents;
        quint64 next = 0;
        Holds holds;  // of itself and the children judged so far
    };
    std::vector<Frame> path;
    // Adds what a child holds to its container's count; past a bound the whole list is,
    // since the container is named from the top at least once.
    const auto add = [&](Frame& frame, const Holds& child) -> std::optional<PlistCheck> {
        frame.holds.depth = std::max(frame.holds.depth, child.depth + 1);
        frame.holds.values += child.values;
        frame.holds.bytes += child.bytes;
        if (frame.holds.values > bounds.values) return PlistCheck::tooManyValues;
        if (frame.holds.bytes > bounds.bytes) return PlistCheck::tooManyBytes;
        return std::nullopt;
    };
    const auto enter = [&](quint64 object, const Object& contents) -> std::optional<PlistCheck> {
        if (int(path.size()) >= bounds.depth) return PlistCheck::tooDeep;
        state[object] = kOnPath;
        path.push_back({object, contents, 0, Holds{1, 1, 0}});
        return std::nullopt;
    };

    const std::optional<Object> root = objectAt(top);
    if (!root) return PlistCheck::malformed;
    if (!root->container) {
        if (bounds.values < 1) return PlistCheck::tooManyValues;
        return root->bytes > bounds.bytes ? PlistCheck::tooManyBytes : PlistCheck::within;
    }
    if (bounds.values < 1) return PlistCheck::tooManyValues;
    if (const auto verdict = enter(top, *root)) return *verdict;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.contents.count) {
            const Holds holds = frame.holds;
            state[frame.object] = kJudged;
            judged.emplace(frame.object, holds);
            path.pop_back();
            if (path.empty()) break;
            // Every object judged is a value of the whole list at least once.
            if (judged.size() > bounds.values) return PlistCheck::tooManyValues;
            if (const auto verdict = add(path.back(), holds)) return *verdict;
            continue;
        }
        const quint64 child = *bigEndian(bytes, frame.contents.at + frame.next * refWidth, refWidth);
        ++frame.next;
        if (child >= objects || state[child] == kOnPath) return PlistCheck::malformed;
        if (state[child] == kJudged) {
            const Holds& holds = judged.at(child);
            if (int(path.size()) + holds.depth > bounds.depth) return PlistCheck::tooDeep;
            if (const auto verdict = add(frame, holds)) return *verdict;
            continue;
        }
        const std::optional<Object> contents = objectAt(child);
        if (!contents) return PlistCheck::malformed;
        if (!contents->container) {
            // A leaf: one value, and the bytes it copies (depth -1: not a container).
            if (const auto verdict = add(frame, Holds{-1, 1, contents->bytes})) return *verdict;
            continue;
        }
        if (const auto verdict = enter(child, *contents)) return *verdict;
    }
    return PlistCheck::within;
}

// An XML list: its elements counted as they open and close (each one is a value at
// most). Declarations, comments, CDATA sections and the document type are passed over;
// quoted attribute values may hold ">". What lies between two element tags is one text:
// its escapes times its bytes are what the reader moves to replace them.
PlistCheck xmlCheck(QByteArrayView bytes, int limit, quint64 values, quint64 escapeMoves) {
    const QByteArrayView text = bytes;
    const auto find = [&text](qsizetype from, QByteArrayView what) { return text.indexOf(what, from); };
    int depth = 0;
    quint64 elements = 0;
    quint64 moves = 0;
    qsizetype textStart = 0;  // where the text before the next element tag begins
    // Adds the text from textStart to `end`; false past the bound.
    const auto textEnds = [&](qsizetype end) {
        const QByteArrayView piece = text.sliced(textStart, end - textStart);
        const quint64 escapes = quint64(piece.count('&'));
        const quint64 length = quint64(piece.size());
        if (escapes > 0 && length > (escapeMoves - moves) / escapes) return false;
        moves += escapes * length;
        return true;
    };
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
            if (end < 0) return PlistCheck::malformed;
            if (!textEnds(at)) return PlistCheck::tooManyEscapes;
            textStart = end + 1;
            if (rest.startsWith("</")) {
                depth = std::max(0, depth - 1);
            } else {
                if (text[end - 1] != '/' && ++depth > limit) return PlistCheck::tooDeep;
                if (++elements > values) return PlistCheck::tooManyValues;
            }
        }
        if (end < 0) return PlistCheck::malformed;
        at = end + 1;
    }
    return textEnds(text.size()) ? PlistCheck::within : PlistCheck::tooManyEscapes;
}

}  // namespace

PlistCheck checkPlist(QByteArrayView bytes, const PlistBounds& bounds) {
    PlistBounds within = bounds;
    within.depth = std::clamp(bounds.depth, 0, kMaxPlistNestingLimit);
    if (bytes.startsWith("bplist")) return binaryCheck(bytes, within);
    // The list's own element and a leaf's are two more than its containers; the list's
    // own element is no value.
    return xmlCheck(bytes, within.depth + 2, within.values + 1, within.escapeMoves);
}

}  // namespace qn
