#pragma once

// Long inputs from short ones. The first three bytes are a repeat count (in thousands,
// plus one), a head length and a body length; then come the head, the body and the tail:
// the input made is the head, the body that many times, then the tail (at most 4 MB).
// "[a" ".a" "]" makes a table header of any number of dotted keys.

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qn::fuzz {

inline QByteArray longInput(const uint8_t* data, size_t size) {
    if (size < 3) return {};
    const qsizetype times = qsizetype(data[0]) * 1000 + 1;
    const auto* rest = reinterpret_cast<const char*>(data + 3);
    const qsizetype restSize = qsizetype(size) - 3;
    const qsizetype headSize = std::min<qsizetype>(data[1], restSize);
    const qsizetype bodySize = std::min<qsizetype>(data[2], restSize - headSize);
    const QByteArray body(rest + headSize, bodySize);
    const qsizetype repeats = body.isEmpty() ? 0 : std::min(times, (qsizetype(4) << 20) / body.size());
    return QByteArray(rest, headSize) + body.repeated(repeats) +
           QByteArray(rest + headSize + bodySize, restSize - headSize - bodySize);
}

}  // namespace qn::fuzz
