#include "agent/turns/SseEventStream.h"

#include "agent/turns/Network.h"

namespace qn {

QCoro::Task<QByteArray> SseEventStream::read() {
    // The silence counts from here: the time the reader spent on the bytes before is
    // the reader's, not the server's. Only a line's end counts as hearing from the
    // server: a line that trickles in a byte at a time and never ends is silence too.
    if (silence_ && lineEnded_) {
        silence_->restart();
        lineEnded_ = false;
    }
    QByteArray chunk = co_await http_.read();
    if (chunk.isEmpty()) co_return chunk;
    if (chunk.contains('\n') || chunk.contains('\r')) lineEnded_ = true;
    received_ += chunk.size();
    if (received_ > bounds_.responseBytes) {
        http_.abort();
        throw StreamBoundError(QStringLiteral("the model's answer is larger than ") +
                               byteSizeText(bounds_.responseBytes));
    }
    co_return chunk;
}

QCoro::Task<std::optional<QByteArray>> SseEventStream::jsonInsteadOfEvents() {
    QByteArray start;
    for (;;) {
        const QByteArray chunk = co_await read();
        if (chunk.isEmpty()) {
            ended_ = true;
            break;
        }
        start.append(chunk);
        qsizetype first = 0;
        while (first < start.size() && QByteArrayView(" \t\r\n").contains(start[first])) ++first;
        if (first == start.size()) {
            // Only blanks so far (a stream may open with empty lines): they stay bounded
            // as one line would.
            if (start.size() > bounds_.lineBytes) break;
            continue;
        }
        if (start[first] != '{' && start[first] != '[') break;
        // One document: the rest of it, within the same bound as a stream.
        for (;;) {
            const QByteArray more = co_await read();
            if (more.isEmpty()) co_return start;
            start.append(more);
        }
    }
    lines_.append(start);
    if (ended_) lines_.finish();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> SseEventStream::next() {
    for (;;) {
        if (auto payload = lines_.nextDataPayload()) co_return payload->toByteArray();
        if (ended_) co_return std::nullopt;
        const QByteArray chunk = co_await read();
        if (chunk.isEmpty()) {
            ended_ = true;
            lines_.finish();
        } else {
            lines_.append(chunk);
        }
    }
}

}  // namespace qn
