// The first byte picks the read size (1..64); the rest is what a child writes. Read in
// pieces, the framer must give the same objects, and give up the same texts, as when it
// gets everything at once; every object must run from "{" to a "}", and with a small
// size limit nothing it holds or hands over may grow past the limit and one read. The
// text is also read inside a reply nested past the depth limit that it cannot close, and
// inside a string of one whose id comes last: then nothing at all may be taken from it,
// and the reply is named with its id.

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

using Dropped = std::vector<qn::JsonObjectFramer::Dropped>;

QList<QByteArray> drain(qn::JsonObjectFramer& framer, Dropped& dropped) {
    QList<QByteArray> objects;
    while (auto object = framer.takeObject()) objects.append(*object);
    for (const auto& d : framer.takeDropped()) dropped.push_back(d);
    return objects;
}

QList<QByteArray> inPieces(qn::JsonObjectFramer& framer, const QByteArray& output, qsizetype chunk,
                           Dropped& dropped) {
    QList<QByteArray> objects;
    for (qsizetype at = 0; at < output.size(); at += chunk) {
        framer.append(QByteArrayView(output).sliced(at, std::min(chunk, output.size() - at)));
        objects += drain(framer, dropped);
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
    Dropped droppedWhole;
    const QList<QByteArray> once = drain(whole, droppedWhole);
    for (const QByteArray& object : once) check(object.startsWith('{') && object.endsWith('}'));

    qn::JsonObjectFramer pieces;
    Dropped droppedInPieces;
    check(inPieces(pieces, output, chunk, droppedInPieces) == once);
    check(droppedInPieces == droppedWhole);
    check(whole.bufferedBytes() == pieces.bufferedBytes());

    const qsizetype limit = 48;
    qn::JsonObjectFramer small(limit);
    Dropped droppedSmall;
    for (const QByteArray& object : inPieces(small, output, chunk, droppedSmall)) {
        check(object.startsWith('{') && object.endsWith('}'));
        check(object.size() <= limit + chunk);
    }

    // Inside a reply given up for its depth, on its line (the output's line breaks taken
    // out) and with more levels open than the output could close, nothing is taken, and
    // the reply is reported once, with its id.
    QByteArray line = output;
    line.replace('\n', ' ');
    const QByteArray deep = R"({"jsonrpc":"2.0","id":1,"result":)" +
                            QByteArray(qn::JsonObjectCheck::kMaxDepth + line.size() + 1, '[');
    qn::JsonObjectFramer inside;
    Dropped droppedInside;
    check(inPieces(inside, deep + line, chunk, droppedInside).isEmpty());
    check(droppedInside == Dropped{{qn::JsonObjectFramer::Reason::tooDeep, 1}});

    // The same with the reply's members after its result, as the official SDK writes them
    // and the text inside a string of its deep arrays: it is reported when given up, and
    // again with its id once it has closed; nothing is taken.
    QByteArray text = line;
    text.replace('\\', "\\\\").replace('"', "\\\"");
    const int levels = qn::JsonObjectCheck::kMaxDepth + 1;
    const QByteArray last = R"({"result":)" + QByteArray(levels, '[') + '"' + text + '"' + QByteArray(levels, ']') +
                            R"(,"jsonrpc":"2.0","id":1})" + "\n";
    qn::JsonObjectFramer idLast;
    Dropped droppedIDLast;
    check(inPieces(idLast, last, chunk, droppedIDLast).isEmpty());
    check(droppedIDLast == Dropped{{qn::JsonObjectFramer::Reason::tooDeep, std::nullopt},
                                   {qn::JsonObjectFramer::Reason::tooDeep, 1, true}});
    return 0;
}
