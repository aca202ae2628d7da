#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

// The interface of the module "qn-sphinx" (loaded with core/LoadableModule.h): one
// pocketsphinx decoder.
namespace qn::sphinxmodule {

inline constexpr char kName[] = "qn-sphinx";

// A loaded decoder. Used from one thread at a time.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Starts an utterance from the cepstral mean `mean` (what the decoder knows of the voice
    // and the channel: see cepstralMean()); an empty one is the model's initial mean, so
    // that one file does not affect the next. False when the decoder cannot start.
    virtual bool startUtterance(const std::vector<float>& mean) = 0;
    // Decodes 16 kHz mono samples; false on a decoding error.
    virtual bool process(const int16_t* samples, size_t count) = 0;
    // The current best hypothesis (trimmed; empty when none).
    virtual QString hypothesis() = 0;
    virtual void endUtterance() = 0;
    // The cepstral mean as the decoder has adapted it to the audio heard so far (after
    // endUtterance(), to the whole utterance).
    virtual std::vector<float> cepstralMean() = 0;
};

// "qn_sphinx_open_decoder": loads the acoustic model `hmm`, the language model `lm` and
// the dictionary `dict` (local 8-bit paths) with logging off; null when that fails.
// Delete the decoder through its virtual destructor.
inline constexpr char kOpenSymbol[] = "qn_sphinx_open_decoder";
using OpenFunction = Decoder* (*)(const char* hmm, const char* lm, const char* dict);

}  // namespace qn::sphinxmodule
