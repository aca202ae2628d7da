#include "app/store/MonoWavDecoder.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>

#include "app/store/StoreErrors.h"

namespace qn {

namespace {

constexpr qsizetype kHeaderBytes = 44;
// The most frames whose 16-bit data still fits the RIFF size field (2n + 36).
constexpr quint64 kMaxFrames = (quint64(std::numeric_limits<quint32>::max()) - 36) / 2;
// No buffer for this long: the decoder is stuck.
constexpr int kStallMs = 60'000;
constexpr int kFirstSamplesMs = 15'000;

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
    {
        // A decoder given a file it cannot open may never say so.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) throw AudioDecodeError(probe.errorString());
    }
    QAudioDecoder decoder;
    decoder.setSource(QUrl::fromLocalFile(path));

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
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        failure = frames == 0 ? QStringLiteral("That file can't be decoded as audio.")
                              : QStringLiteral("Decoding the audio file stopped making progress.");
        decoder.stop();
        finish();
    });

    stall.start();
    decoder.start();
    if (!done) loop.exec();

    if (tooLong || unsupported) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
    if (!failure.isEmpty()) throw AudioDecodeError(failure);
    if (frames == 0 || rate <= 0) throw ImportAudioError(ImportAudioError::Kind::decodeFailed);
    writeHeader(out, quint32(rate));
    return {out, double(frames) / double(rate)};
}

}  // namespace qn
