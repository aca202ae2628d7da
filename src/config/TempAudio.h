#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// A temporary copy of audio that a transcriber reads (a chunk of a recording, a whole
// recording, a stored audio file): "<private folder>/orvex-note-audio/audio-XXXXXX.wav",
// owner-only, in the folder of PrivateDataDir::ensure. It is removed when this object goes
// and, should the program end first (a coroutine that holds it is never resumed), by the
// program's end (UnfinishedFiles). While it lives its file holds a lock of its own, so
// that the sweep at a later start (removeStaleTempAudio) of this program or of another
// instance of it leaves it alone. Blocking: make and write it off the window's thread.
class TempAudio {
public:
    // A new empty file. Throws qn::Error with the reason (the folder refused, the file not
    // made).
    static TempAudio create();

    TempAudio() = default;
    ~TempAudio();
    TempAudio(TempAudio&& other) noexcept;
    TempAudio& operator=(TempAudio&& other) noexcept;
    TempAudio(const TempAudio&) = delete;
    TempAudio& operator=(const TempAudio&) = delete;

    // Appends `size` bytes; throws qn::Error with the reason when they cannot all be written.
    void append(const char* data, qsizetype size);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }
    const QString& path() const { return path_; }

    // The folder of these files (made when missing); throws qn::Error with the reason.
    static QString folder();

private:
    void release();

    int fd_ = -1;
    QString path_;
};

// Removes the temporary audio files that no running program holds: those left by a run
// that was killed or ended midway (its locks went with it), and the unlocked ones of
// earlier versions. Only regular files of this user ending in ".wav". Blocking; returns
// how many it removed. A folder that is not there, or is refused, holds none.
int removeStaleTempAudio();

}  // namespace qn
