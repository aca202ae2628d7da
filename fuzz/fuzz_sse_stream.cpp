// The first two bytes pick the chunk sizes; the rest is the reply body. The lines read
// chunk by chunk must equal the lines of the whole body, and no payload may crash the
// Anthropic event reader (an "error" event is its one deliberate failure).

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

#include "agent/turns/AgentError.h"
#include "agent/turns/SseLineReader.h"
#include "agent/providers/AnthropicStreamReader.h"

namespace {

QList<QByteArray> wholeLines(const QByteArray& body) {
    qn::SseLineReader reader;
    reader.append(body);
    reader.finish();
    QList<QByteArray> lines;
    while (auto line = reader.nextLine()) lines.append(line->toByteArray());
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int first = data[0] % 64 + 1;
    const int second = data[1] % 64 + 1;
    const QByteArray body(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    qn::SseLineReader reader;
    qn::AnthropicStreamReader events;
    QList<QByteArray> lines;
    bool failed = false;
    auto drain = [&] {
        while (auto line = reader.nextLine()) {
            lines.append(line->toByteArray());
            if (failed) continue;
            if (auto payload = qn::sseDataPayload(*line)) {
                try {
                    events.read(*payload);
                } catch (const qn::AgentError&) {
                    failed = true;
                }
            }
        }
    };
    qsizetype at = 0;
    bool odd = false;
    while (at < body.size()) {
        const qsizetype n = std::min<qsizetype>(odd ? second : first, body.size() - at);
        reader.append(body.mid(at, n));
        // Take the lines after every other chunk, so chunks also pile up unread.
        if (odd) drain();
        at += n;
        odd = !odd;
    }
    reader.finish();
    drain();
    if (lines != wholeLines(body)) std::abort();
    (void)events.result();
    return 0;
}
