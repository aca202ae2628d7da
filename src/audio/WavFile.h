#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "core/Error.h"

namespace qn {

// A file that is not a WAV file this reader understands, or whose header is damaged.
// The message names the file and what is wrong with it.
class WavError : public Error {
public:
    using Error::Error;
};

// Reader of RIFF/WAVE files: integer PCM of 8, 16, 24 or 32 bits, 32- or 64-bit
// floats, plain or as WAVE_FORMAT_EXTENSIBLE, any sample rate from 100 Hz to 1 MHz and
// 1 to 256 channels. A data chunk (or RIFF) size of 0xFFFFFFFF, the mark of a stream
// whose length was never written back, means "to the end of the file". Safe to use from
// any thread; every call reads the file afresh.
class WavFile {
public:
    enum class Encoding { pcmInteger, ieeeFloat };

    struct Format {
        Encoding encoding = Encoding::pcmInteger;
        int channels = 0;
        quint32 sampleRate = 0;
        int bitsPerSample = 0;
        qint64 dataOffset = 0;  // where the samples start in the file
        qint64 dataBytes = 0;   // whole frames only
        qint64 frameCount() const { return channels > 0 ? dataBytes / (qint64(channels) * (bitsPerSample / 8)) : 0; }
        double durationSeconds() const { return sampleRate > 0 ? double(frameCount()) / sampleRate : 0; }
    };

    // Reads and checks the header. Throws WavError for a missing or unreadable file,
    // anything that is not RIFF/WAVE, an unsupported encoding, a zero or absurd rate or
    // channel count, and a data chunk that claims more bytes than the file holds.
    static WavFile open(const QString& path);

    const QString& path() const { return path_; }
    const Format& format() const { return format_; }

    // Every sample as one channel (the mean of all channels) at `rate` Hz, converted
    // with libsamplerate while the file is read in blocks. Values are in [-1, 1] for
    // integer PCM; floats are passed on as stored. An empty data chunk gives an empty
    // list. Throws WavError when the file cannot be read (it changed since open()).
    std::vector<float> readMono(double rate) const;

private:
    WavFile(QString path, Format format) : path_(std::move(path)), format_(format) {}

    QString path_;
    Format format_;
};

}  // namespace qn
