#include <gtest/gtest.h>

#include <QList>

#include "ingest/ResponseMeter.h"

namespace qn {
namespace {

using Bound = ResponseMeter::Bound;

// The bytes of `stream` given to a fresh meter in pieces of `piece` bytes; the bound
// passed, if any.
std::optional<Bound> metered(const QByteArray& stream, qsizetype piece, qint64 maxBody, char clientFirst = 'G') {
    ResponseMeter meter(maxBody);
    meter.clientSpoke(clientFirst);
    for (qsizetype at = 0; at < stream.size(); at += piece)
        if (const auto overrun = meter.take(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))))
            return overrun->bound;
    return std::nullopt;
}

// Answers a server may well send, one after another on one connection, pass whole
// however they are cut into pieces: interim answers, answers without a body, chunked
// bodies with extensions and trailers, bodies with a length, bare LF line ends, a body
// up to the cap; the meter never loses its place (a body byte read as a head line would
// pass a bound here).
TEST(ResponseMeterTest, AnswersWithinTheBoundsPassHoweverTheyAreCut) {
    const QByteArray longValue(ResponseMeter::kMaxLineBytes - 20, 'v');
    QByteArray headers;
    for (int i = 0; i < ResponseMeter::kMaxHeaderLines - 1; ++i) headers += "X-" + QByteArray::number(i) + ": y\r\n";
    const QByteArray body(5000, '\n');  // line ends in a body are not lines
    const QByteArray stream =
        "\r\nHTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nX-Long: " + longValue + "\r\n\r\n" + body +
        "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n"
        "HTTP/1.1 204 No Content\r\n\r\n"
        "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n" + headers + "\n"
        "1388;ext=\"a\"\r\n" + body + "\r\n10\r\n0123456789abcdef\r\n0\r\nX-Trailer: t\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), stream.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(metered(stream, piece, 5016), std::nullopt);
    }
    // One byte over the body cap, in either framing.
    EXPECT_EQ(metered("HTTP/1.1 200 OK\r\nContent-Length: 5001\r\n\r\n" + body + "x", 7, 5000), Bound::body);
    EXPECT_EQ(metered("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1389\r\n" + body + "x\r\n", 7, 5000),
              Bound::body);
}

// Each bound is passed by the first byte that must be over it, not before.
TEST(ResponseMeterTest, EachBoundIsPassedByTheFirstByteOverIt) {
    const qsizetype line = ResponseMeter::kMaxLineBytes;
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    QByteArray manyHeaders;
    for (int i = 0; i < ResponseMeter::kMaxHeaderLines; ++i) manyHeaders += "A: b\r\n";
    QByteArray bigHead;
    while (bigHead.size() < ResponseMeter::kMaxHeadBytes) bigHead += "A: " + QByteArray(4000, 'b') + "\r\n";
    struct Case {
        const char* name;
        QByteArray within;  // passes
        QByteArray over;    // passes the bound
        Bound bound;
    };
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const QList<Case> cases{
        // A line may take one byte more than its bound while that byte may be its CR.
        {"status line", "HTTP/1.1 200 " + QByteArray(line - 12, 'x'), "HTTP/1.1 200 " + QByteArray(line - 11, 'x'),
         Bound::statusLine},
        {"header line", ok + "A: " + QByteArray(line - 3, 'x') + "\r", ok + "A: " + QByteArray(line - 1, 'x'),
         Bound::headerLine},
        {"header count", ok + manyHeaders, ok + manyHeaders + "A: b\r\n", Bound::headerCount},
        {"head size", ok, ok + bigHead, Bound::headSize},
        {"chunk size line", chunked + QByteArray(ResponseMeter::kMaxChunkLineBytes, '0'),
         chunked + QByteArray(ResponseMeter::kMaxChunkLineBytes + 2, '0'), Bound::chunkLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(metered(c.within, 1000, -1), std::nullopt);
        EXPECT_EQ(metered(c.over, 1000, -1), c.bound);
    }
}

// A TLS tunnel is counted as a whole: the cap and the allowance, no more.
TEST(ResponseMeterTest, ATlsTunnelIsCountedWhole) {
    const qint64 cap = 1024 * 1024;
    const qint64 allowed = cap + ResponseMeter::kTlsAllowanceBytes + cap / 64;
    EXPECT_EQ(metered(QByteArray(allowed, 'x'), 65536, cap, 0x16), std::nullopt);
    EXPECT_EQ(metered(QByteArray(allowed + 1, 'x'), 65536, cap, 0x16), Bound::body);
    // Unbounded without a cap; a head line inside TLS is not seen.
    EXPECT_EQ(metered(QByteArray(allowed + 1, 'x'), 65536, -1, 0x16), std::nullopt);
}

}  // namespace
}  // namespace qn
