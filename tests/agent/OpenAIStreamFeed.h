#pragma once

// Feeds a recorded event stream to one of the OpenAI stream readers the way the
// backend does: bytes in small chunks through the shared line reader, one "data: "
// payload at a time, pieces collected in the order the callbacks would see them.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "agent/SseLineReader.h"
#include "support/ReplayServer.h"

namespace qn::test {

struct FedStream {
    QStringList textPieces;
    QStringList reasoningPieces;
    QStringList order;  // "r:<piece>" / "t:<piece>" in callback order
    bool stoppedAtDone = false;
};

template <typename Reader>
FedStream feedStream(Reader& reader, const QByteArray& bytes, qsizetype chunkSize = 7) {
    FedStream fed;
    SseLineReader lines;
    qsizetype at = 0;
    bool more = true;
    while (more) {
        if (at < bytes.size()) {
            lines.append(QByteArrayView(bytes).sliced(at, std::min(chunkSize, bytes.size() - at)));
            at += chunkSize;
        } else {
            lines.finish();
            more = false;
        }
        while (auto payload = lines.nextDataPayload()) {
            typename Reader::Pieces pieces;
            if (!reader.read(*payload, pieces)) {
                fed.stoppedAtDone = true;
                return fed;
            }
            if (!pieces.reasoning.isEmpty()) {
                fed.reasoningPieces << pieces.reasoning;
                fed.order << QStringLiteral("r:") + pieces.reasoning;
            }
            if (!pieces.text.isEmpty()) {
                fed.textPieces << pieces.text;
                fed.order << QStringLiteral("t:") + pieces.text;
            }
        }
    }
    return fed;
}

inline QByteArray openAIData(const QString& name) {
    return ReplayServer::dataFile(QStringLiteral("tests/agent/data/openai/") + name);
}

}  // namespace qn::test
