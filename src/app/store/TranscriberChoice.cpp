#include "app/store/TranscriberChoice.h"

#include "core/Error.h"

namespace qn {

namespace {

// This build carries no speech model: every transcription reports it.
class MissingModelTranscriber : public Transcriber {
public:
    QCoro::Task<QString> transcribe(QString, CancelToken) override {
        throw Error(QStringLiteral(
            "Whisper transcription failed: Bundled transcription model is missing from the app. Please reinstall."));
        co_return QString();
    }
};

}  // namespace

std::unique_ptr<Transcriber> makeSettingsTranscriber() { return std::make_unique<MissingModelTranscriber>(); }

}  // namespace qn
