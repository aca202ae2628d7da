#pragma once

#include <QString>

#include "core/Error.h"

namespace qn {

// Failures of transcribing an audio block; the message is the user-facing description.
class TranscribeError : public Error {
public:
    enum class Kind { noArtifact, emptyResult };
    explicit TranscribeError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Failures of translating an audio or text block.
class TranslateError : public Error {
public:
    enum class Kind { noCard, emptyText, noModelBackend };
    explicit TranslateError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Failures of importing an audio file. `saveFailed`: the decoded audio could not be
// stored on the card (blob, artifact or card write failed, or the card is gone).
class ImportAudioError : public Error {
public:
    enum class Kind { noCard, decodeFailed, saveFailed };
    explicit ImportAudioError(Kind kind);
    // With the words that say why (`message`), or, when `told`, the kind's own text for
    // a failure the toast has already told the user about.
    ImportAudioError(Kind kind, const QString& message, bool told);
    Kind kind() const noexcept { return kind_; }
    // The user has been told why already: showing this too would hide that.
    bool told() const noexcept { return told_; }

private:
    Kind kind_;
    bool told_ = false;
};

// An audio file that cannot be opened or read; the message is the decoder's own.
class AudioDecodeError : public Error {
public:
    using Error::Error;
};

}  // namespace qn
