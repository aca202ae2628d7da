#pragma once

#include <QLocale>
#include <QString>
#include <functional>

#include "agent/services/Transcriber.h"
#include "speech/SpeechError.h"

namespace qn {

// Transcribes a finished audio file with the system speech recogniser: pocketsphinx with
// Debian's US English model, on the device. Only English locales have a recogniser (the
// C and POSIX locales count as English).
//
// One recogniser serves the process (loaded on first use, its logging off); files are
// decoded one at a time on its thread in 0.5 s blocks. Every block is a partial result
// that re-arms the idle timer, even when it holds no words yet; the end of the audio
// gives the final result. The call ends exactly once, with whichever comes first: the
// final result, the idle timer (the latest partial text; the empty text when there is
// none), or a recogniser error (the partial text when there is some, else the error).
class SpeechTranscriber : public Transcriber {
public:
    static constexpr int kIdleMs = 12'000;

    struct Options {
        // Asked before every transcription; false ends it with permissionDenied. The
        // desktop grants it always.
        std::function<bool()> authorize;
        // How long the call waits after the latest partial result.
        int idleMs = kIdleMs;
        // Called on the recogniser's thread before each block is decoded (0, 1, …).
        std::function<void(int block)> beforeBlock;
    };

    // Whether a recogniser exists for `locale` (an English, C or POSIX locale, with the
    // model present).
    static bool isAvailable(const QLocale& locale);

    // Throws SpeechError::unavailable when isAvailable(locale) is false.
    explicit SpeechTranscriber(const QLocale& locale);
    SpeechTranscriber(const QLocale& locale, Options options);

    QCoro::Task<QString> transcribe(QString filePath, CancelToken cancel) override;
    using Transcriber::transcribe;
    QCoro::Task<QString> transcribe(QString filePath) { return transcribe(std::move(filePath), CancelToken()); }

private:
    QLocale locale_;
    Options options_;
};

}  // namespace qn
