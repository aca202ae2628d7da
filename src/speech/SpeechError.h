/*
 * Carries the two reasons the system recogniser refuses to transcribe, each built by a factory
 * that fixes its kind and message together.
 */
#pragma once

#include "core/Error.h"

namespace qn {

// Failure of the system speech recogniser's transcriber.
class SpeechError : public Error {
public:
    enum class Kind { unavailable, permissionDenied };

    static SpeechError unavailable() { return SpeechError(Kind::unavailable); }
    static SpeechError permissionDenied() { return SpeechError(Kind::permissionDenied); }

    Kind kind() const noexcept { return kind_; }

private:
    // Every kind but `unavailable` gets the permission text, so a new kind needs its own branch
    // here.
    explicit SpeechError(Kind kind)
        : Error(kind == Kind::unavailable ? QStringLiteral("Speech recognition unavailable for this locale.")
                                          : QStringLiteral("Speech recognition permission denied.")),
          kind_(kind) {}

    Kind kind_;
};

}  // namespace qn
