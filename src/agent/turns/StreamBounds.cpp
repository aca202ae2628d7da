/*
 * Holds the bounds for reading an answer, reads one-piece bodies within them and words the errors
 * for a passed bound. readBoundedBody throws the raw failure, and rethrowStreamFailure, called
 * from the reader's handler, gives it the form the caller sees.
 */
#include "agent/turns/StreamBounds.h"

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"

namespace qn {

QN_SEAM(StreamBounds) streamBounds() {
    static StreamBounds bounds;
    return bounds;
}

QString byteSizeText(qint64 bytes) {
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * kKiB;
    // Only exact multiples take the larger unit: 2048 becomes "2 KiB", 1536 stays "1536 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return QString::number(bytes / kMiB) + QStringLiteral(" MiB");
    if (bytes >= kKiB && bytes % kKiB == 0) return QString::number(bytes / kKiB) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString silenceText(int silenceMs) {
    const QString span = silenceMs % 1000 == 0 ? QString::number(silenceMs / 1000) + QStringLiteral(" seconds")
                                               : QString::number(silenceMs) + QStringLiteral(" ms");
    return QStringLiteral("the model sent nothing for ") + span;
}

QCoro::Task<QByteArray> readBoundedBody(HttpStream& http, CancelDeadline* silence, StreamBounds bounds) {
    QByteArray all;
    for (;;) {
        // Restarted before each read, so the bound applies to a single wait and not to the whole
        // body.
        if (silence) silence->restart();
        QByteArray chunk = co_await http.read();
        if (chunk.isEmpty()) co_return all;
        if (all.size() + chunk.size() > bounds.responseBytes) {
            http.abort();
            throw StreamBoundError(QStringLiteral("the model's answer is larger than ") +
                                   byteSizeText(bounds.responseBytes));
        }
        all.append(chunk);
    }
}

void rethrowStreamFailure(const CancelDeadline& silence, const CancelToken& caller, const AgentTurnResult* partial) {
    auto withPartial = [partial](AgentError error) { return partial ? error.withPartialReply(*partial) : error; };
    try {
        // Rethrows the exception being handled in order to sort it by type. Outside a handler this
        // would end the program.
        throw;
    } catch (const StreamBoundError& e) {
        throw withPartial(AgentError::networkError(e.message()));
    } catch (const CancelledError&) {
        // The silence bound and the caller's cancel both arrive as CancelledError. When both have
        // happened, the caller's cancel wins.
        if (silence.expired() && !caller.isCancelled()) throw withPartial(AgentError::networkError(silenceText(silence.deadlineMs())));
        throw;
    }
}

}  // namespace qn
