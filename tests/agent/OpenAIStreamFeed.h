#pragma once

// Feeds a recorded event stream to one of the OpenAI stream readers the way the
// backend does: bytes in small chunks through the shared line reader, one "data: "
// payload at a time, pieces collected in the order the callbacks would see them. Also
// the checks of what a shared recording decodes to.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "agent/turns/AgentTurnResult.h"
#include "agent/turns/SseLineReader.h"
#include "agent/turns/ToolCallRequest.h"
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

// Checks the turn that "chat_tool_fragments.sse" decodes to: two tool calls whose
// arguments arrive in fragments interleaved across indices.
inline void expectToolFragmentsTurn(const AgentTurnResult& r) {
    EXPECT_EQ(r.content, "Adding both.");
    ASSERT_EQ(r.toolCalls.size(), 2);
    EXPECT_EQ(r.toolCalls[0], ToolCallRequest("call_A1", "card.append_text", R"({"card_id":"01J","text":"hi"})"));
    EXPECT_EQ(r.toolCalls[1], ToolCallRequest("call_B2", "map.multi_stop", R"({"stops":["Oslo","Bergen"]})"));
    EXPECT_EQ(r.stopReason, "tool_use");
    EXPECT_EQ(r.inputTokens, 1500);
    EXPECT_EQ(r.outputTokens, 61);
}

}  // namespace qn::test
