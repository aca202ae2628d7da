#include "app/store/MonoWavDecoder.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QEventLoop>
#include <QFile>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "app/store/StoreErrors.h"
#include "core/Files.h"

namespace qn {

namespace {

constexpr qsizetype kHeaderBytes = 44;
// The most frames whose 16-bit data still fits the RIFF size field (2n + 36).
constexpr quint64 kMaxFrames = (quint64(std::numeric_limits<quint32>::max()) - 36) / 2;
// No buffer for this long: the decoder is stuck.
constexpr int kStallMs = 60'000;
constexpr int kFirstSamplesMs = 5'000;

qint16 toPcm16(float s) {
    if (!(s < 1.0f)) return 32767;
    return qint16(std::max(s, -1.0f) * 32767.0f);
}

template <typename T>
float normalized(T v);
template <>
float normalized<quint8>(quint8 v) {
    return (float(v) - 128.0f) / 128.0f;
}
template <>
float normalized<qint16>(qint16 v) {
    return float(v) / 32768.0f;
}
template <>
float normalized<qint32>(qint32 v) {
    return float(double(v) / 2147483648.0);
}
template <>
float normalized<float>(float v) {
    return v;
}

// Appends the mean of each frame's channels as 16-bit samples.
template <typename T>
void mixInto(QByteArray& out, const QAudioBuffer& buffer, int channels) {
    const T* data = buffer.constData<T>();
    const qsizetype frames = buffer.frameCount();
    const qsizetype at = out.size();
    out.resize(at + frames * 2);
    char* p = out.data() + at;
    for (qsizetype f = 0; f < frames; ++f) {
        const T* frame = data + f * channels;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += normalized<T>(frame[c]);
        if (channels > 1) sum /= float(channels);
        qToLittleEndian(quint16(toPcm16(sum)), p);
        p += 2;
    }
}

void writeHeader(QByteArray& out, quint32 rate);

// A "fmt " chunk is a few dozen bytes; one claiming more is not a WAV header.
constexpr quint32 kMaxFmtBytes = 1 << 16;

// Whether the file's first bytes are those of a sound or video container (or a bare
// MPEG audio stream). The platform's decoder, given anything else, may never say that it
// cannot read it; such a file is refused before it is handed over.
bool looksLikeMedia(QFile& file) {
    const QByteArray head = file.peek(4096);
    if (head.size() < 4) return false;
    const auto at = [&](qsizetype offset, const char* tag) {
        const auto n = qsizetype(std::strlen(tag));
        return head.size() >= offset + n && std::memcmp(head.constData() + offset, tag, size_t(n)) == 0;
    };
    static const char* const kLeading[] = {"RIFF", "RF64", "BW64", "ID3", "OggS", "fLaC", "FORM", "caff", "#!AMR",
                                           "MAC ", "wvpk", "TTA1", ".snd", "\x1a\x45\xdf\xa3",
                                           "\x30\x26\xb2\x75\x8e\x66\xcf\x11", ".RMF"};
    for (const char* tag : kLeading) {
        if (at(0, tag)) return true;
    }
    if (at(4, "ftyp")) return true;  // MP4, M4A, 3GP, QuickTime
    const auto b0 = uchar(head[0]);
    const auto b1 = uchar(head[1]);
    if (b0 == 0xFF && (b1 & 0xE0) == 0xE0) return true;  // an MPEG audio or ADTS frame
    const QMimeType type = QMimeDatabase().mimeTypeForData(head);
    const auto media = [](const QString& name) {
        return name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"));
    };
    if (media(type.name())) return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(), media);
}

// One sample of an uncompressed WAV file, as the decoders above scale it.
enum class PcmKind { u8, s16, s24, s32, f32 };

float pcmSample(const uchar* p, PcmKind kind) {
    switch (kind) {
        case PcmKind::u8: return normalized<quint8>(*p);
        case PcmKind::s16: return normalized<qint16>(qFromLittleEndian<qint16>(p));
        case PcmKind::s24: {
            const qint32 v = qint32(quint32(p[0]) << 8 | quint32(p[1]) << 16 | quint32(p[2]) << 24) >> 8;
            return float(double(v) / 8388608.0);
        }
        case PcmKind::s32: return normalized<qint32>(qFromLittleEndian<qint32>(p));
        case PcmKind::f32: return qFromLittleEndian<float>(p);
    }
    return 0.0f;
}

// Reads an uncompressed WAV file (PCM of 8, 16, 24 or 32 bits, or 32-bit float) straight
// from disk, far faster than a general decoder. Nothing when the file is not such a file,
// so that the general decoder takes it.
std::optional<DecodedAudio> readPcmWav(const QString& path, quint64 maxFrames) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AudioDecodeError(file.errorString());
    if (file.size() == 0) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
    if (!looksLikeMedia(file)) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
    const QByteArray riff = file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") return std::nullopt;
    // From here on the file says it is a WAV file: one whose header makes no sense is
    // refused at once (the general decoder would never say so). Compressed WAV formats
    // go to the general decoder.
    const auto refuse = [] { return ImportAudioError(ImportAudioError::Kind::decodeFailed); };
    int channels = 0;
    quint32 rate = 0;
    int blockAlign = 0;
    std::optional<PcmKind> kind;
    for (;;) {
        const QByteArray head = file.read(8);
        if (head.size() < 8) throw refuse();  // no data chunk
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + 4);
        if (head.startsWith("fmt ")) {
            if (size < 16 || size > kMaxFmtBytes) throw refuse();
            const QByteArray fmt = file.read(qint64(size) + (size & 1));
            if (fmt.size() < qsizetype(size)) throw refuse();
            const auto* f = reinterpret_cast<const uchar*>(fmt.constData());
            quint16 tag = qFromLittleEndian<quint16>(f);
            channels = qFromLittleEndian<quint16>(f + 2);
            rate = qFromLittleEndian<quint32>(f + 4);
            blockAlign = qFromLittleEndian<quint16>(f + 12);
            const int bits = qFromLittleEndian<quint16>(f + 14);
            if (tag == 0xFFFE && size >= 40) tag = qFromLittleEndian<quint16>(f + 24);  // extensible: the sub-format
            if (channels < 1 || rate == 0) throw refuse();
            if (tag == 1 && bits == 8) kind = PcmKind::u8;
            else if (tag == 1 && bits == 16) kind = PcmKind::s16;
            else if (tag == 1 && bits == 24) kind = PcmKind::s24;
            else if (tag == 1 && bits == 32) kind = PcmKind::s32;
            else if (tag == 3 && bits == 32) kind = PcmKind::f32;
            else if (tag == 1 || tag == 3) throw refuse();
            else return std::nullopt;
            if (blockAlign != channels * bits / 8) throw refuse();
        } else if (head.startsWith("data")) {
            if (!kind) throw refuse();
            break;
        } else if (qint64(size) + (size & 1) > file.size() - file.pos() ||
                   !file.seek(file.pos() + qint64(size) + (size & 1))) {
            throw refuse();
        }
    }
    const int bytesPerSample = blockAlign / channels;
    const quint64 available = quint64(std::max<qint64>(0, file.size() - file.pos())) / quint64(blockAlign);
    if (available > maxFrames) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);

    QByteArray out(kHeaderBytes, '\0');
    out.reserve(qsizetype(kHeaderBytes + 2 * available));
    const qint64 chunkFrames = 1 << 16;
    QByteArray chunk;
    quint64 frames = 0;
    for (;;) {
        chunk = file.read(chunkFrames * blockAlign);
        if (file.error() != QFileDevice::NoError) throw AudioDecodeError(file.errorString());
        const qsizetype n = chunk.size() / blockAlign;
        if (n == 0) break;
        frames += quint64(n);
        if (frames > maxFrames) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
        const qsizetype at = out.size();
        out.resize(at + n * 2);
        char* dst = out.data() + at;
        const auto* src = reinterpret_cast<const uchar*>(chunk.constData());
        for (qsizetype i = 0; i < n; ++i) {
            const uchar* frame = src + i * blockAlign;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += pcmSample(frame + c * bytesPerSample, *kind);
            if (channels > 1) sum /= float(channels);
            qToLittleEndian(quint16(toPcm16(sum)), dst);
            dst += 2;
        }
    }
    if (frames == 0) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
    writeHeader(out, rate);
    return DecodedAudio{out, double(frames) / double(rate)};
}

void writeHeader(QByteArray& out, quint32 rate) {
    const quint32 dataBytes = quint32(out.size() - kHeaderBytes);
    char* p = out.data();
    const auto tag = [&](const char* t) {
        std::memcpy(p, t, 4);
        p += 4;
    };
    const auto u32 = [&](quint32 v) {
        qToLittleEndian(v, p);
        p += 4;
    };
    const auto u16 = [&](quint16 v) {
        qToLittleEndian(v, p);
        p += 2;
    };
    tag("RIFF");
    u32(dataBytes + 36);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    tag("data");
    u32(dataBytes);
}

}  // namespace

void selectMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

DecodedAudio decodeToMonoWAV(const QString& path) { return decodeToMonoWAV(path, kMaxFrames, kFirstSamplesMs); }

DecodedAudio decodeToMonoWAV(const QString& path, quint64 maxFrames, int firstSamplesWithinMs) {
    maxFrames = std::min(maxFrames, kMaxFrames);
    // Only a regular file within the audio bound is read, and what both readers below
    // open is the very file checked here.
    std::optional<UserFile> opened;
    try {
        opened.emplace(path, kAudioFile);
    } catch (const UserFileError& e) {
        throw AudioDecodeError(e.message());
    }
    const UserFile& file = *opened;
    // Uncompressed WAV is read directly; a file that cannot be opened fails here, since a
    // decoder given one may never say so.
    if (std::optional<DecodedAudio> wav = readPcmWav(file.openName(), maxFrames)) return std::move(*wav);
    QAudioDecoder decoder;
    decoder.setSource(QUrl::fromLocalFile(file.openName()));

    QByteArray out(kHeaderBytes, '\0');
    int rate = 0;
    quint64 frames = 0;
    bool done = false;
    bool tooLong = false;
    bool unsupported = false;
    QString failure;
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(firstSamplesWithinMs);

    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    const auto drain = [&] {
        while (!done && decoder.bufferAvailable()) {
            const QAudioBuffer buffer = decoder.read();
            if (!buffer.isValid()) continue;
            stall.start(kStallMs);
            const QAudioFormat format = buffer.format();
            const int channels = format.channelCount();
            if (channels < 1) continue;
            if (rate == 0) {
                rate = format.sampleRate();
                const qint64 ms = decoder.duration();  // when known
                if (ms > 0 && rate > 0) {
                    const quint64 expected = quint64(ms) * quint64(rate) / 1000 + quint64(rate);
                    if (expected <= maxFrames) out.reserve(qsizetype(kHeaderBytes + 2 * expected));
                }
            }
            frames += quint64(buffer.frameCount());
            if (frames > maxFrames) {
                tooLong = true;
                decoder.stop();
                finish();
                return;
            }
            switch (format.sampleFormat()) {
                case QAudioFormat::UInt8: mixInto<quint8>(out, buffer, channels); break;
                case QAudioFormat::Int16: mixInto<qint16>(out, buffer, channels); break;
                case QAudioFormat::Int32: mixInto<qint32>(out, buffer, channels); break;
                case QAudioFormat::Float: mixInto<float>(out, buffer, channels); break;
                default:
                    unsupported = true;
                    decoder.stop();
                    finish();
                    return;
            }
        }
    };
    QObject::connect(&decoder, &QAudioDecoder::bufferReady, &loop, drain);
    QObject::connect(&decoder, &QAudioDecoder::finished, &loop, finish);
    // Some decoders stop on an empty stream without a finished signal.
    QObject::connect(&decoder, &QAudioDecoder::isDecodingChanged, &loop, [&](bool decoding) {
        if (!decoding) {
            drain();  // buffers still queued are read first
            finish();
        }
    });
    QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &loop,
                     [&](QAudioDecoder::Error) {
                         failure = decoder.errorString();
                         if (failure.isEmpty()) failure = QStringLiteral("The audio file can't be decoded.");
                         decoder.stop();
                         finish();
                     });
    bool stalled = false;
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        decoder.stop();
        finish();
    });

    stall.start();
    decoder.start();
    if (!done) loop.exec();

    // Whatever the decoder says about a file it cannot read, the user reads one sentence.
    if (tooLong || unsupported || stalled || !failure.isEmpty()) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
    if (frames == 0 || rate <= 0) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
    writeHeader(out, quint32(rate));
    return {out, double(frames) / double(rate)};
}

}  // namespace qn
