#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

#include "agent/services/DeepgramError.h"
#include "agent/services/Transcriber.h"

namespace qn {

// Cloud transcription through the Deepgram listen API: one call uploads one audio
// file whole (declared as WAV, streamed from disk) and returns the best transcript.
// Holds only its key and address; several files may be transcribed at once.
class DeepgramTranscriber : public Transcriber {
public:
    // The provider's public address.
    static QUrl defaultBaseUrl();
    // Idle time after which a transfer fails (no byte sent or received).
    static constexpr int kTimeoutMs = 60'000;

    // `baseUrl` (without "/v1/listen") replaces defaultBaseUrl().
    explicit DeepgramTranscriber(QString apiKey, std::optional<QUrl> baseUrl = std::nullopt,
                                 int timeoutMs = kTimeoutMs);

    const QString& apiKey() const { return apiKey_; }
    // The base address + "/v1/listen" with the fixed query (model "nova-3", smart
    // formatting, language detection, punctuation, paragraphs).
    const QUrl& endpoint() const { return endpoint_; }

    // One POST, no retry; success only on status 200. Returns the first alternative's
    // transcript of the first channel, unchanged (also when empty). Throws
    // DeepgramError (fileReadError without any request when the file cannot be
    // opened, httpError, malformedResponse), TransportError for a failed or cut-off
    // transfer, CancelledError; a key with a line break or another control character
    // is never sent (qn::Error). Reads the transcriber before its first suspension.
    QCoro::Task<QString> transcribe(QString filePath, CancelToken cancel) override;
    using Transcriber::transcribe;
    QCoro::Task<QString> transcribe(QString filePath) {
        return transcribe(std::move(filePath), CancelToken());
    }

    // The transcript of a listen reply body; throws DeepgramError::malformedResponse.
    static QString parseResponse(const QByteArray& body);

private:
    QString apiKey_;
    QUrl endpoint_;
    int timeoutMs_;
};

}  // namespace qn
