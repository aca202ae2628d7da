/*
 * Checks how WavFile reads WAV audio, by building files in memory, writing them to a temporary
 * folder and opening them again. A WavSpec describes one file; wavBytes turns it into bytes, with
 * sampleBytes for the audio, and the fixture's write puts them on disk. The tests compare readMono
 * with the samples they started from, or expect a WavError. Some damage is patched into the
 * finished bytes at fixed offsets, which depend on the order of chunks in wavBytes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/WavFile.h"

namespace qn {
namespace {

// Little-endian WAV bytes built field by field, so that each case can bend one field.
struct WavSpec {
    quint16 tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
    quint16 subTag = 1;
    int channels = 1;
    quint32 rate = 16000;
    int bits = 16;
    std::vector<double> samples;  // interleaved, in [-1, 1]
    std::optional<quint32> dataSizeField;
    int trimTail = 0;  // bytes cut off the end of the file
};

void put16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
void put32(QByteArray& b, quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// PCM samples are scaled to the largest positive value of their width, so -1.0 becomes -32767 in
// 16 bits and the lowest code is not produced. A PCM width other than 8, 16 or 24 is written as 32
// bits.
QByteArray sampleBytes(const WavSpec& s) {
    QByteArray d;
    const bool isFloat = (s.tag == 3) || (s.tag == 0xFFFE && s.subTag == 3);
    for (double v : s.samples) {
        if (isFloat && s.bits == 32) {
            float f = float(v);
            quint32 raw;
            std::memcpy(&raw, &f, 4);
            put32(d, raw);
        } else if (isFloat) {
            quint64 raw;
            std::memcpy(&raw, &v, 8);
            char c[8];
            qToLittleEndian(raw, c);
            d.append(c, 8);
        } else if (s.bits == 8) {
            // Eight-bit WAV samples are unsigned around 128: 0.0 gives 128, -1.0 gives 1 and 0.5
            // gives 64 + 128 = 192.
            d.append(char(quint8(std::lround(v * 127.0) + 128)));
        } else if (s.bits == 16) {
            put16(d, quint16(qint16(std::lround(v * 32767.0))));
        } else if (s.bits == 24) {
            const qint32 x = qint32(std::lround(v * 8388607.0));
            d.append(char(x & 0xFF)).append(char((x >> 8) & 0xFF)).append(char((x >> 16) & 0xFF));
        } else {
            put32(d, quint32(qint32(std::lround(v * 2147483647.0))));
        }
    }
    return d;
}

QByteArray wavBytes(const WavSpec& s) {
    const QByteArray data = sampleBytes(s);
    QByteArray fmt;
    put16(fmt, s.tag);
    put16(fmt, quint16(s.channels));
    put32(fmt, s.rate);
    put32(fmt, s.rate * quint32(s.channels * s.bits / 8));
    put16(fmt, quint16(s.channels * s.bits / 8));
    put16(fmt, quint16(s.bits));
    if (s.tag == 0xFFFE) {
        // The extension holds 22 bytes after this count: 2 for the valid bits, 4 for the speaker
        // mask and 16 for the subformat, whose first 2 are subTag.
        put16(fmt, 22);
        put16(fmt, quint16(s.bits));
        put32(fmt, 0);
        put16(fmt, s.subTag);
        fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    QByteArray out("RIFF");
    put32(out, quint32(4 + 8 + fmt.size() + 8 + data.size()));
    out.append("WAVE");
    out.append("LIST");  // an unrelated chunk (odd size, padded) before the format
    put32(out, 3);
    // The length is passed because the pad byte is a zero. The size of 3 leaves the padding out,
    // so a reader that skips just 3 bytes would look for the next chunk one byte early.
    out.append("abc\0", 4);
    out.append("fmt ");
    put32(out, quint32(fmt.size()));
    out.append(fmt);
    out.append("data");
    put32(out, s.dataSizeField.value_or(quint32(data.size())));
    out.append(data);
    out.chop(s.trimTail);
    return out;
}

class WavFileTest : public ::testing::Test {
protected:
    // The file is closed on return, so its bytes are written out before the caller opens the path.
    QString write(const QByteArray& bytes, const QString& name = "a.wav") {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir_;
};

const std::vector<double> kRamp{0.0, 0.5, -0.5, 0.25, -1.0, 0.75};

TEST_F(WavFileTest, ReadsEveryEncodingAtItsOwnRate) {
    struct Case {
        const char* name;
        quint16 tag, subTag;
        int bits;
        // Leaves room for the rounding of each width: in 8 bits -1.0 is stored 127 steps below the
        // middle, and 127 / 128 is off by 0.0078, under the 0.01 allowed.
        double tolerance;
    };
    for (const Case& c : {Case{"pcm8", 1, 1, 8, 1.0 / 100}, Case{"pcm16", 1, 1, 16, 1e-4}, Case{"pcm24", 1, 1, 24, 1e-6},
                          Case{"pcm32", 1, 1, 32, 1e-6}, Case{"float32", 3, 3, 32, 1e-7}, Case{"float64", 3, 3, 64, 1e-7},
                          Case{"extensible_pcm24", 0xFFFE, 1, 24, 1e-6}, Case{"extensible_float", 0xFFFE, 3, 32, 1e-7}}) {
        SCOPED_TRACE(c.name);
        WavSpec s;
        s.tag = c.tag;
        s.subTag = c.subTag;
        s.bits = c.bits;
        s.rate = 8000;
        s.samples = kRamp;
        const WavFile wav = WavFile::open(write(wavBytes(s)));
        EXPECT_EQ(wav.format().frameCount(), qint64(kRamp.size()));
        EXPECT_EQ(wav.format().sampleRate, 8000u);
        const std::vector<float> got = wav.readMono(8000);
        ASSERT_EQ(got.size(), kRamp.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], kRamp[i], c.tolerance) << i;
    }
}

TEST_F(WavFileTest, MixesChannelsAndReadsStreamsOfUnknownLength) {
    WavSpec s;
    s.channels = 3;
    // Three frames of three channels: the first averages (0.3 - 0.3 + 0.6) / 3 = 0.2, the second
    // 0.9 / 3 = 0.3.
    s.samples = {0.3, -0.3, 0.6, 0.9, 0.0, 0.0, 1.0, 0.0, 0.0};
    const std::vector<float> mixed = WavFile::open(write(wavBytes(s))).readMono(16000);
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_NEAR(mixed[0], 0.2, 1e-4);
    EXPECT_NEAR(mixed[1], 0.3, 1e-4);

    // A writer that never went back to fill in the sizes: read to the end of the file,
    // dropping a trailing partial frame.
    WavSpec streamed;
    streamed.samples = kRamp;
    streamed.dataSizeField = 0xFFFFFFFFu;
    QByteArray bytes = wavBytes(streamed);
    qToLittleEndian<quint32>(0xFFFFFFFFu, bytes.data() + 4);
    // One byte is half of a 16-bit mono frame, so the frame count must stay at 6.
    bytes.append('\x01');
    const WavFile wav = WavFile::open(write(bytes, "stream.wav"));
    EXPECT_EQ(wav.format().frameCount(), qint64(kRamp.size()));
    EXPECT_EQ(wav.readMono(16000).size(), kRamp.size());

    WavSpec empty;
    EXPECT_TRUE(WavFile::open(write(wavBytes(empty), "empty.wav")).readMono(16000).empty());
}

TEST_F(WavFileTest, ResamplesKeepingLengthAndLevel) {
    // Three seconds of a 440 Hz tone at 48 kHz stereo, read as 16 kHz mono.
    WavSpec s;
    s.rate = 48000;
    s.channels = 2;
    const int frames = 3 * 48000;
    for (int i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440.0 * i / 48000.0);
        // Both channels carry the same value, so averaging them leaves the level as it was.
        s.samples.push_back(v);
        s.samples.push_back(v);
    }
    const std::vector<float> got = WavFile::open(write(wavBytes(s))).readMono(16000);
    EXPECT_NEAR(double(got.size()), 3 * 16000.0, 2.0);
    double sum = 0;
    // The first and last 1000 samples are left out to keep the resampler's edges away from the
    // level. A sine of amplitude 0.5 has an RMS of about 0.354.
    for (size_t i = 1000; i < got.size() - 1000; ++i) sum += double(got[i]) * got[i];
    const double rms = std::sqrt(sum / double(got.size() - 2000));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(WavFileTest, RefusesDamagedAndUnsupportedFilesWithClearErrors) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* says;
    };
    WavSpec good;
    good.samples = kRamp;
    const QByteArray ok = wavBytes(good);

    WavSpec zeroRate = good;
    zeroRate.rate = 0;
    WavSpec zeroChannels = good;
    zeroChannels.channels = 0;
    zeroChannels.samples.clear();
    WavSpec twelveBits = good;
    twelveBits.bits = 12;
    // sampleBytes has no 12-bit form and would write 32-bit values, so this case bends the format
    // fields alone.
    twelveBits.samples.clear();
    WavSpec alaw = good;
    alaw.tag = 6;
    alaw.bits = 8;
    WavSpec truncated = good;
    // Six 16-bit samples make 12 bytes; the header still says 12 while 9 remain.
    truncated.trimTail = 3;
    WavSpec absurd = good;
    // Unlike 0xFFFFFFFF in the streamed case, this size is taken as a real one and has to fit in
    // the file.
    absurd.dataSizeField = 0x7FFFFFF0u;
    QByteArray hugeChunk = ok;
    // Offset 16 is the 12-byte RIFF header plus the LIST name. Added in 32 bits to the payload's
    // start at 20, this size would wrap round to 4, back inside the file.
    qToLittleEndian<quint32>(0xFFFFFFF0u, hugeChunk.data() + 16);  // the LIST chunk's size
    QByteArray noData = ok.left(ok.indexOf("data"));
    QByteArray dataFirst = QByteArray("RIFF") + QByteArray(4, '\0') + "WAVEdata" + QByteArray(4, '\0');
    QByteArray shortFmt = ok;
    // Offset 28 comes after the RIFF header (12), the padded LIST chunk (12) and the format
    // chunk's name (4). The basic format fields take 16 bytes, so 8 is too few.
    qToLittleEndian<quint32>(8, shortFmt.data() + 28);  // the format chunk's size

    for (const Case& c : {Case{"text", "hello, this is not audio at all", "not a WAV file"},
                          Case{"tiny", "RIFF", "too short"},
                          Case{"zero_rate", wavBytes(zeroRate), "sample rate 0"},
                          Case{"zero_channels", wavBytes(zeroChannels), "channel count 0"},
                          Case{"twelve_bits", wavBytes(twelveBits), "unsupported sample encoding"},
                          Case{"a_law", wavBytes(alaw), "unsupported sample encoding"},
                          Case{"truncated", wavBytes(truncated), "truncated"},
                          Case{"absurd_size", wavBytes(absurd), "truncated"},
                          Case{"huge_chunk", hugeChunk, "truncated"},
                          Case{"no_data", noData, "no audio data"},
                          Case{"data_first", dataFirst, "before its format"},
                          Case{"short_fmt", shortFmt, "format description"}}) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.bytes, QString("%1.wav").arg(c.name));
        try {
            WavFile::open(path).readMono(16000);
            ADD_FAILURE() << "no error";
        } catch (const WavError& e) {
            EXPECT_TRUE(e.message().contains(c.says)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString("%1.wav").arg(c.name))) << e.message().toStdString();
        }
    }
    EXPECT_THROW(WavFile::open(dir_.filePath("missing.wav")), WavError);
}

}  // namespace
}  // namespace qn
