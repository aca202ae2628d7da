#include "agent/turns/SseEventStream.h"

#include "agent/turns/Network.h"

namespace qn {

QCoro::Task<std::optional<QByteArray>> SseEventStream::next() {
    for (;;) {
        if (auto payload = lines_.nextDataPayload()) co_return payload->toByteArray();
        if (ended_) co_return std::nullopt;
        const QByteArray chunk = co_await http_.read();
        if (chunk.isEmpty()) {
            ended_ = true;
            lines_.finish();
        } else {
            lines_.append(chunk);
        }
    }
}

}  // namespace qn
