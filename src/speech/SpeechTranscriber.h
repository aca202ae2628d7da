#pragma once

#include <QLocale>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "agent/services/Transcriber.h"
#include "speech/SpeechError.h"

namespace qn {

// Transcribes a finished audio file with the system speech recogniser: pocketsphinx with
// Debian's US English model, on the device. Only English locales have a recogniser (the
// C and POSIX locales count as English).
//
// The recogniser normalises what it hears by a running cepstral mean that it adapts only
// every few seconds: a file starts from the model's initial mean, so that one file does
// not affect the next, and its first seconds are heard less well when the voice or the
// channel is far from the model's. With `piecesOfOneRecording` a piece starts from the
// mean the latest finished piece of this transcriber ended with.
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
        // The files are the successive pieces of one recording (a live recording's
        // chunks): each is heard with what the recogniser learnt of the voice and the
        // channel from the pieces before it, as the same stretch is heard inside the whole
        // recording. Otherwise (and for the first piece) a file starts afresh.
        bool piecesOfOneRecording = false;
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
    // The cepstral mean the latest finished piece ended with (empty before the first),
    // with `piecesOfOneRecording`; touched on the recogniser's thread only.
    std::shared_ptr<std::vector<float>> voice_;
};

}  // namespace qn
