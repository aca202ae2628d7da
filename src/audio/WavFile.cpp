/*
 * Reads WAV files as mono floats at a rate the caller picks. open() walks the file's chunks,
 * checks the format and notes where the audio lies, without reading any samples. readMono() later
 * opens the file again and works block by block: it decodes, averages the channels and, if the
 * rates differ, passes the result through libsamplerate. It relies on the limits open() has
 * enforced, such as a nonzero channel count and a sample layout that sampleAt() knows. Problems in
 * either step end in a WavError naming the file.
 */
#include "audio/WavFile.h"

#include <samplerate.h>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <memory>

namespace qn {
namespace {

constexpr quint32 kUnknownSize = 0xFFFFFFFFu;
constexpr quint16 kTagPcm = 1;
constexpr quint16 kTagFloat = 3;
constexpr quint16 kTagExtensible = 0xFFFE;
constexpr quint32 kMinRate = 100;
constexpr quint32 kMaxRate = 1'000'000;
constexpr int kMaxChannels = 256;
// Frames read per round, which bounds the working buffers: 16-bit stereo takes 65536 bytes at a
// time.
constexpr qint64 kBlockFrames = 16384;

// Just the file name, so error messages leave out the directories.
QString fileLabel(const QString& path) { return QFileInfo(path).fileName(); }

[[noreturn]] void fail(const QString& path, const QString& what) {
    throw WavError(QStringLiteral("Cannot read the audio file \"%1\": %2").arg(fileLabel(path), what));
}

quint16 le16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 le32(const char* p) { return qFromLittleEndian<quint32>(p); }

// One sample of the given layout as a float.
float sampleAt(const char* p, WavFile::Encoding encoding, int bits) {
    // Relies on open() having checked the layout: a float that is not 32 bits wide is read as 8
    // bytes, and an integer of no listed width as 4.
    if (encoding == WavFile::Encoding::ieeeFloat) {
        if (bits == 32) {
            const quint32 raw = le32(p);
            float f;
            std::memcpy(&f, &raw, 4);
            return f;
        }
        const quint64 raw = qFromLittleEndian<quint64>(p);
        double d;
        std::memcpy(&d, &raw, 8);
        return float(d);
    }
    switch (bits) {
        case 8:
            // 8-bit WAV samples are unsigned with their middle at 128: 0 becomes -1, 128 becomes 0
            // and 255 about 0.992.
            return (float(quint8(p[0])) - 128.0f) / 128.0f;
        case 16:
            return float(qint16(le16(p))) / 32768.0f;
        case 24: {
            // The three bytes go into the top of a 32-bit value, so that shifting back down by 8
            // copies the sign. Bytes FF FF FF give 0xFFFFFF00, which is -256, and then -1.
            const qint32 v = qint32((quint32(quint8(p[0])) << 8) | (quint32(quint8(p[1])) << 16) |
                                    (quint32(quint8(p[2])) << 24)) >> 8;
            return float(v) / 8388608.0f;
        }
        default:
            return float(double(qint32(le32(p))) / 2147483648.0);
    }
}

// Lets a unique_ptr free the converter on every way out of readMono(), the exceptions thrown by
// fail() included.
struct SrcDeleter {
    void operator()(SRC_STATE* s) const { src_delete(s); }
};

}  // namespace

WavFile WavFile::open(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(path, file.errorString());
    const qint64 fileSize = file.size();

    char riff[12];
    if (file.read(riff, 12) != 12) fail(path, QStringLiteral("the file is too short to be a WAV file."));
    // The size stored between the two marks is not used; later checks go by the real file size.
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        fail(path, QStringLiteral("it is not a WAV file."));

    bool haveFormat = false;
    quint16 tag = 0;
    int channels = 0;
    quint32 rate = 0;
    int bits = 0;
    qint64 pos = 12;
    // Leaves through the return at the data chunk or through fail(). Each round moves pos on by at
    // least the 8 header bytes, so even empty chunks cannot make it loop forever.
    for (;;) {
        char head[8];
        if (!file.seek(pos) || file.read(head, 8) != 8) {
            fail(path, haveFormat ? QStringLiteral("the file holds no audio data (it may be truncated).")
                                  : QStringLiteral("the file is truncated before its format description."));
        }
        const quint32 size = le32(head + 4);
        const qint64 body = pos + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            // Checked against the file before reading, so a damaged size cannot ask for a buffer
            // of up to 4 GB. The sum is made in 64 bits and cannot wrap.
            if (size < 16 || body + qint64(size) > fileSize)
                fail(path, QStringLiteral("its format description is damaged."));
            QByteArray fmt = file.read(size);
            if (fmt.size() != qsizetype(size)) fail(path, QStringLiteral("its format description is damaged."));
            const char* f = fmt.constData();
            // The byte rate and block alignment at offsets 8 to 13 are skipped; the frame size is
            // worked out from channels and bits instead.
            tag = le16(f);
            channels = le16(f + 2);
            rate = le32(f + 4);
            bits = le16(f + 14);
            if (tag == kTagExtensible) {
                // cbSize, valid bits, channel mask, then the sub-format GUID whose first
                // two bytes are the plain format tag.
                if (size < 40) fail(path, QStringLiteral("its extended format description is damaged."));
                tag = le16(f + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat) fail(path, QStringLiteral("the audio data comes before its format description."));
            qint64 bytes = 0;
            // A writer that could not know the length in advance leaves this mark; the audio then
            // runs to the end of the file.
            if (size == kUnknownSize) {
                bytes = fileSize - body;
            } else {
                bytes = qint64(size);
                if (body + bytes > fileSize)
                    fail(path, QStringLiteral("the file is truncated (its audio data claims %1 bytes, %2 are present).")
                                   .arg(bytes)
                                   .arg(std::max<qint64>(0, fileSize - body)));
            }
            Format format;
            // Lets through just the layouts sampleAt() can decode. For the extensible format, tag
            // already holds the sub-format's plain tag here.
            if (tag == kTagPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
                format.encoding = Encoding::pcmInteger;
            } else if (tag == kTagFloat && (bits == 32 || bits == 64)) {
                format.encoding = Encoding::ieeeFloat;
            } else {
                fail(path, QStringLiteral("unsupported sample encoding (format %1, %2 bits).").arg(tag).arg(bits));
            }
            // Also keeps frameBytes below from being zero, which would make the division fail.
            if (channels <= 0 || channels > kMaxChannels)
                fail(path, QStringLiteral("unsupported channel count %1.").arg(channels));
            if (rate < kMinRate || rate > kMaxRate)
                fail(path, QStringLiteral("unsupported sample rate %1 Hz.").arg(rate));
            format.channels = channels;
            format.sampleRate = rate;
            format.bitsPerSample = bits;
            format.dataOffset = body;
            const qint64 frameBytes = qint64(channels) * (bits / 8);
            // Drops an incomplete last frame: 10 bytes of 16-bit stereo, at 4 bytes a frame,
            // become 8.
            format.dataBytes = bytes / frameBytes * frameBytes;
            return WavFile(path, format);
        } else {
            // Without a real size there is no way to tell where the next chunk starts.
            if (size == kUnknownSize) fail(path, QStringLiteral("the file holds no audio data."));
        }
        // A chunk at 36 with size 5 has its body at 44 and the next chunk at 50, one padding byte
        // included.
        pos = body + qint64(size) + (size & 1);  // chunks are padded to even sizes
        if (pos > fileSize) {
            fail(path, haveFormat ? QStringLiteral("the file is truncated (no audio data found).")
                                  : QStringLiteral("the file is truncated before its format description."));
        }
    }
}

std::vector<float> WavFile::readMono(double rate) const {
    const Format& f = format_;
    std::vector<float> out;
    const qint64 frames = f.frameCount();
    if (frames == 0) return out;

    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(f.dataOffset)) fail(path_, file.errorString());

    const int bytesPerSample = f.bitsPerSample / 8;
    const qint64 frameBytes = qint64(f.channels) * bytesPerSample;
    const double ratio = rate / double(f.sampleRate);
    // At equal rates the converter is bypassed and the mixed samples are returned unchanged.
    const bool resample = std::fabs(ratio - 1.0) > 1e-9;
    out.reserve(size_t(std::ceil(double(frames) * ratio)) + 16);

    std::unique_ptr<SRC_STATE, SrcDeleter> src;
    if (resample) {
        int err = 0;
        // One converter serves the whole file, because it carries state from block to block; a new
        // one per block would break the signal at the seams. It gets one channel, as mixing comes
        // first.
        src.reset(src_new(SRC_SINC_FASTEST, 1, &err));
        if (!src) fail(path_, QString::fromUtf8(src_strerror(err)));
    }

    QByteArray raw;
    std::vector<float> mono;
    std::vector<float> converted;
    qint64 left = frames;
    while (left > 0) {
        const qint64 n = std::min(left, kBlockFrames);
        raw.resize(qsizetype(n * frameBytes));
        if (file.read(raw.data(), raw.size()) != raw.size())
            fail(path_, QStringLiteral("the file became shorter while it was read."));
        // Lowered before end_of_input is set below, so that 0 marks the block just read as the
        // last.
        left -= n;

        mono.resize(size_t(n));
        const char* p = raw.constData();
        const float scale = 1.0f / float(f.channels);
        for (qint64 i = 0; i < n; ++i) {
            float sum = 0;
            for (int c = 0; c < f.channels; ++c, p += bytesPerSample) sum += sampleAt(p, f.encoding, f.bitsPerSample);
            // The mean of the channels: 0.5 and -0.1 give 0.2.
            mono[size_t(i)] = f.channels == 1 ? sum : sum * scale;
        }
        if (!resample) {
            out.insert(out.end(), mono.begin(), mono.end());
            continue;
        }
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = long(n);
        data.src_ratio = ratio;
        data.end_of_input = left == 0 ? 1 : 0;
        // Room for the block's expected output plus some spare: 16384 frames from 48000 to 16000
        // Hz need 5462, so 5526 are reserved. Output that does not fit comes in another round of
        // the loop.
        converted.resize(size_t(std::ceil(double(n) * ratio)) + 64);
        // The converter may hold samples back; keep feeding until it has taken the
        // whole block (and, at the end, until it has given everything out).
        for (;;) {
            data.data_out = converted.data();
            data.output_frames = long(converted.size());
            if (const int err = src_process(src.get(), &data)) fail(path_, QString::fromUtf8(src_strerror(err)));
            out.insert(out.end(), converted.begin(), converted.begin() + data.output_frames_gen);
            // Moves past what was consumed, so the next call neither repeats nor skips input.
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
            if (data.input_frames > 0) continue;
            // After the last input the converter still holds a tail; calls go on until one yields
            // nothing, or the end of the audio would be missing.
            if (data.end_of_input && data.output_frames_gen > 0) continue;
            break;
        }
    }
    return out;
}

}  // namespace qn
