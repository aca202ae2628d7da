#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "blocks/Block.h"

namespace qn {
namespace {

constexpr quint64 kU32Max = std::numeric_limits<quint32>::max();

quint32 saturate32(quint64 v) { return quint32(std::min(v, kU32Max)); }

// The sample rate in whole hertz, truncated toward zero. Rates that cannot be written
// (not a number, negative, 2^32 and above) are pinned to the nearest writable value.
quint32 wholeHertz(double rate) {
    if (!(rate > 0)) return 0;  // also NaN
    if (rate >= double(kU32Max)) return quint32(kU32Max);
    return quint32(rate);
}

qint16 toPcm16(float s) {
    if (!(s < 1.0f)) return 32767;  // 1 and above, and NaN
    return qint16(std::max(s, -1.0f) * 32767.0f);
}

void put16(char*& p, quint16 v) {
    qToLittleEndian(v, p);
    p += 2;
}

void put32(char*& p, quint32 v) {
    qToLittleEndian(v, p);
    p += 4;
}

void putTag(char*& p, const char (&tag)[5]) {
    std::memcpy(p, tag, 4);
    p += 4;
}

}  // namespace

QByteArray makeWAVData(const QList<float>& samples, double sampleRate, int channelCount) {
    const quint64 n = quint64(samples.size());
    const quint64 dataBytes = 2 * n;
    // The header cannot describe more than 4 GiB; beyond that every sample is still
    // written and the size fields are pinned to their maximum, the usual mark of a
    // stream whose length a reader must take from the file itself.
    const quint32 dataSize = saturate32(dataBytes);
    const quint32 riffSize = saturate32(36 + dataBytes);
    const auto channels = quint16(std::clamp(channelCount, 0, 32767));
    const quint32 rate = wholeHertz(sampleRate);
    const quint32 byteRate = saturate32(quint64(rate) * channels * 2);

    QByteArray out;
    out.resize(qsizetype(44 + dataBytes));
    char* p = out.data();
    putTag(p, "RIFF");
    put32(p, riffSize);
    putTag(p, "WAVE");
    putTag(p, "fmt ");
    put32(p, 16);
    put16(p, 1);
    put16(p, channels);
    put32(p, rate);
    put32(p, byteRate);
    put16(p, quint16(channels * 2));
    put16(p, 16);
    putTag(p, "data");
    put32(p, dataSize);
    for (float s : samples) put16(p, quint16(toPcm16(s)));
    return out;
}

std::optional<WAVLength> wavLength(const QByteArray& wav) {
    const auto* bytes = reinterpret_cast<const uchar*>(wav.constData());
    const quint64 size = quint64(wav.size());
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return std::nullopt;
    quint32 rate = 0;
    int frameBytes = 0;
    for (quint64 at = 12; at + 8 <= size;) {
        const quint64 chunk = qFromLittleEndian<quint32>(bytes + at + 4);
        const uchar* body = bytes + at + 8;
        if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
            if (chunk < 16 || at + 8 + 16 > size) return std::nullopt;
            const quint16 format = qFromLittleEndian<quint16>(body);
            const quint16 channels = qFromLittleEndian<quint16>(body + 2);
            const quint16 bits = qFromLittleEndian<quint16>(body + 14);
            if (format != 1 || bits != 16 || channels == 0) return std::nullopt;
            rate = qFromLittleEndian<quint32>(body + 4);
            frameBytes = 2 * channels;
        } else if (std::memcmp(bytes + at, "data", 4) == 0) {
            if (frameBytes == 0) return std::nullopt;
            const quint64 present = std::min(chunk, size - (at + 8));
            return WAVLength{present / quint64(frameBytes), rate};
        }
        at += 8 + chunk + (chunk & 1);
    }
    return std::nullopt;
}

}  // namespace qn
