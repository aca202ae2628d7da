// The first byte picks the read size (1..64); the rest is what a child writes. Read in
// pieces, the framer must give the same objects as when it gets everything at once,
// every object must run from "{" to a "}", and with a small size limit nothing it
// holds or hands over may grow past the limit and one read.

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "mcp/JsonObjectFramer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

QList<QByteArray> drain(qn::JsonObjectFramer& framer) {
    QList<QByteArray> objects;
    while (auto object = framer.takeObject()) objects.append(*object);
    framer.takeOverflow();
    return objects;
}

QList<QByteArray> inPieces(qn::JsonObjectFramer& framer, const QByteArray& output, qsizetype chunk) {
    QList<QByteArray> objects;
    for (qsizetype at = 0; at < output.size(); at += chunk) {
        framer.append(QByteArrayView(output).sliced(at, std::min(chunk, output.size() - at)));
        objects += drain(framer);
        check(framer.bufferedBytes() <= framer.maxObjectBytes() + chunk);
    }
    return objects;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const qsizetype chunk = data[0] % 64 + 1;
    const QByteArray output(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    qn::JsonObjectFramer whole;
    whole.append(output);
    const QList<QByteArray> once = drain(whole);
    for (const QByteArray& object : once) check(object.startsWith('{') && object.endsWith('}'));

    qn::JsonObjectFramer pieces;
    check(inPieces(pieces, output, chunk) == once);
    check(whole.bufferedBytes() == pieces.bufferedBytes());

    const qsizetype limit = 48;
    qn::JsonObjectFramer small(limit);
    for (const QByteArray& object : inPieces(small, output, chunk)) {
        check(object.startsWith('{') && object.endsWith('}'));
        check(object.size() <= limit + chunk);
    }
    return 0;
}
