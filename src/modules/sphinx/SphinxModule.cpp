#include "modules/sphinx/SphinxModule.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <QtGlobal>
#include <vector>

namespace {

class SphinxDecoder final : public qn::sphinxmodule::Decoder {
public:
    explicit SphinxDecoder(ps_decoder_t* decoder) : decoder_(decoder) {
        if (cmn_t* cmn = cmnState()) {
            initialMean_.resize(size_t(cmn->veclen));
            cmn_live_get(cmn, initialMean_.data());
        }
    }
    ~SphinxDecoder() override { ps_free(decoder_); }
    SphinxDecoder(const SphinxDecoder&) = delete;
    SphinxDecoder& operator=(const SphinxDecoder&) = delete;

    // The live cepstral mean otherwise carries over from whatever the decoder heard last,
    // and one file cut short (or of another voice) then spoils the next file's recognition.
    // The decoder adapts it only every few seconds of audio: an utterance that starts from
    // the initial mean mishears its first seconds when the voice or the channel is far from
    // the model's, so the successive pieces of one recording each start from the mean the
    // previous piece ended with, as they would inside the whole recording.
    bool startUtterance(const std::vector<float>& mean) override {
        if (cmn_t* cmn = cmnState(); cmn && !initialMean_.empty()) {
            if (mean.size() == initialMean_.size()) {
                std::vector<mfcc_t> given(mean.begin(), mean.end());
                cmn_live_set(cmn, given.data());
            } else {
                cmn_live_set(cmn, initialMean_.data());
            }
        }
        return ps_start_utt(decoder_) >= 0;
    }
    bool process(const int16_t* samples, size_t count) override {
        return ps_process_raw(decoder_, samples, count, FALSE, FALSE) >= 0;
    }
    QString hypothesis() override {
        int32 score = 0;
        const char* hyp = ps_get_hyp(decoder_, &score);
        return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    }
    void endUtterance() override { ps_end_utt(decoder_); }
    std::vector<float> cepstralMean() override {
        std::vector<float> out;
        if (cmn_t* cmn = cmnState(); cmn && cmn->veclen > 0) {
            std::vector<mfcc_t> mean(size_t(cmn->veclen));
            cmn_live_get(cmn, mean.data());
            out.assign(mean.begin(), mean.end());
        }
        return out;
    }

private:
    cmn_t* cmnState() const {
        feat_t* feat = ps_get_feat(decoder_);
        return feat ? feat->cmn_struct : nullptr;
    }

    ps_decoder_t* decoder_;
    std::vector<mfcc_t> initialMean_;
};

}  // namespace

extern "C" Q_DECL_EXPORT qn::sphinxmodule::Decoder* qn_sphinx_open_decoder(const char* hmm, const char* lm,
                                                                            const char* dict) {
    err_set_logfp(nullptr);
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm, "-lm", lm, "-dict", dict, "-logfn",
                                   "/dev/null", nullptr);
    if (!config) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);
    return decoder ? new SphinxDecoder(decoder) : nullptr;
}

// Checks the declared type against the definition.
[[maybe_unused]] static constexpr qn::sphinxmodule::OpenFunction kCheck = &qn_sphinx_open_decoder;
