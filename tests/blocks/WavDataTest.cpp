/*
 * Checks the conversion of float samples into a WAV file in memory: a 44-byte header followed by
 * 16-bit little-endian samples. The tests read fields back at their byte offsets or compare whole
 * byte runs in hex. Odd rates, channel counts and sample values must be pinned to the range of
 * their field, so no input may wrap around.
 */
#include <gtest/gtest.h>

#include <QtEndian>
#include <cmath>
#include <limits>

#include "blocks/Block.h"

namespace qn {
namespace {

// These readers give the same value on any host byte order but don't check bounds, so callers
// assert the array's size first.
quint32 u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
qint16 s16(const QByteArray& b, int at) { return qFromLittleEndian<qint16>(b.constData() + at); }

TEST(WavData, HeaderFields) {
    struct Case {
        int samples;
        double rate;
        int channels;
        quint32 wholeRate, byteRate;
        quint16 align;
    };
    // The rate loses its fraction before it is multiplied: 44100.9 gives 44100 * 2 = 88200. At 3e9
    // the rate still fits 32 bits but twice that doesn't, so only the byte rate is pinned. 70000
    // channels become 32767, the most whose two-byte frame size, 65534, fits 16 bits.
    const Case cases[] = {
        {0, 16000, 1, 16000, 32000, 2},
        {3, 44100.9, 1, 44100, 88200, 2},
        {4, 48000, 2, 48000, 192000, 4},
        {1, 8000.999, 1, 8000, 16000, 2},
        {2, 0.5, 1, 0, 0, 2},
        {0, 22050, 0, 22050, 0, 0},
        // Out-of-range arguments are pinned rather than wrapped.
        {1, std::nan(""), 1, 0, 0, 2},
        {1, -5, 1, 0, 0, 2},
        {1, 1e12, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 2},
        {1, 3e9, 1, 3000000000u, 0xFFFFFFFFu, 2},
        {1, 16000, -1, 16000, 0, 0},
        {1, 16000, 70000, 16000, 1048544000u, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples at " << c.rate << " Hz, " << c.channels << " ch");
        const QByteArray w = makeWAVData(QList<float>(c.samples, 0.0f), c.rate, c.channels);
        // The sample count covers all channels together, so 4 samples in stereo take 8 bytes, not
        // 16.
        const quint32 dataSize = 2u * quint32(c.samples);
        ASSERT_EQ(w.size(), 44 + int(dataSize));
        EXPECT_EQ(w.left(4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data.
        EXPECT_EQ(u32(w, 4), 36 + dataSize);
        EXPECT_EQ(w.mid(8, 4), "WAVE");
        EXPECT_EQ(w.mid(12, 4), "fmt ");
        EXPECT_EQ(u32(w, 16), 16u);
        EXPECT_EQ(u16(w, 20), 1u);
        EXPECT_EQ(u16(w, 22), quint16(c.align / 2));
        EXPECT_EQ(u32(w, 24), c.wholeRate);
        EXPECT_EQ(u32(w, 28), c.byteRate);
        EXPECT_EQ(u16(w, 32), c.align);
        EXPECT_EQ(u16(w, 34), 16u);
        EXPECT_EQ(w.mid(36, 4), "data");
        EXPECT_EQ(u32(w, 40), dataSize);
    }
}

TEST(WavData, EmptyIsExactlyTheHeader) {
    const QByteArray w = makeWAVData({}, 16000, 1);
    // Low byte first: 36 is 24000000, the rate 16000 (0x3E80) is 803e0000 and the byte rate 32000
    // (0x7D00) is 007d0000.
    const QByteArray expected = QByteArray::fromHex(
        "52494646" "24000000" "57415645" "666d7420" "10000000" "0100" "0100"
        "803e0000" "007d0000" "0200" "1000" "64617461" "00000000");
    EXPECT_EQ(w.toHex(), expected.toHex());
}

TEST(WavData, SamplesConvertInOrder) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        qint16 out;
    };
    // Values are limited to -1..1, scaled by 32767 and cut toward zero: 0.25 gives 8191.75, stored
    // as 8191. The lowest result is therefore -32767, not -32768, and NaN ends at the top.
    const Case cases[] = {
        {1.5f, 32767},   {-2.0f, -32767},  {0.25f, 8191},     {std::nanf(""), 32767}, {1.0f, 32767},
        {-1.0f, -32767}, {0.5f, 16383},    {-0.5f, -16383},   {-inf, -32767},         {inf, 32767},
        {0.0f, 0},       {-0.0f, 0},       {1e-9f, 0},        {-1e-9f, 0},            {0.99999f, 32766},
        {-0.99999f, -32766}, {0.1f, 3276}, {-0.1f, -3276},
    };
    QList<float> samples;
    for (const Case& c : cases) samples.append(c.in);
    const QByteArray w = makeWAVData(samples, 16000, 1);
    ASSERT_EQ(w.size(), 44 + 2 * int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(s16(w, 44 + 2 * int(i)), cases[i].out) << "sample " << cases[i].in;
    }
}

TEST(WavData, InterleavedChannelsAreWrittenAsGiven) {
    const QByteArray w = makeWAVData({0.5f, -0.5f, 1.0f, -1.0f}, 48000, 2);
    ASSERT_EQ(w.size(), 52);
    // 16383 is 0x3FFF, written ff3f, and -16383 is 0xC001, written 01c0; the order of the input is
    // kept.
    EXPECT_EQ(w.mid(44).toHex(), QByteArray("ff3f01c0ff7f0180"));
}

}  // namespace
}  // namespace qn
