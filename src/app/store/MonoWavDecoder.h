#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// Picks the FFmpeg media backend for this process unless "QT_MEDIA_BACKEND" names one:
// the GStreamer backend cannot hand over the planar samples that common MP3 decoders
// produce. Call it on the main thread before any multimedia object exists.
void selectMediaBackend();

// An audio file decoded and mixed down to one channel.
struct DecodedAudio {
    QByteArray wav;         // 16-bit PCM WAV, one channel, at the file's own sample rate
    double duration = 0.0;  // seconds: frames / sample rate
};

// Decodes any audio file the platform's decoder reads into mono 16-bit WAV, averaging
// the channels of each frame as the decoded buffers arrive (the file is never held
// whole as floating-point samples). Runs its own event loop: call it on a worker
// thread. Throws AudioDecodeError for a file that cannot be opened or read, is not a
// regular file or is past the audio files' bound (UserFile's words), and
// ImportAudioError::decodeFailed ("Couldn't read that audio file.") for everything else
// that stores nothing: an empty file, one that is no sound or video container (refused
// before decoding, since the decoder may never report such a file), a WAV header that
// makes no sense, a decoder error or stall, no frames, or more frames than a WAV
// header's 32-bit sizes hold.
DecodedAudio decodeToMonoWAV(const QString& path);
// The same with a lower frame limit than the WAV header's, and a time within which the
// decoder must deliver its first samples (a decoder that cannot read a file may never
// say so) before the file counts as undecodable.
DecodedAudio decodeToMonoWAV(const QString& path, quint64 maxFrames, int firstSamplesWithinMs);

}  // namespace qn
