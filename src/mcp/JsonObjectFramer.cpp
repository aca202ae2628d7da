#include "mcp/JsonObjectFramer.h"

namespace qn {

JsonObjectFramer::JsonObjectFramer(qsizetype maxObjectBytes) : maxObjectBytes_(maxObjectBytes) {}

void JsonObjectFramer::resetScan() {
    scanned_ = 0;
    depth_ = 0;
    inString_ = false;
    escaped_ = false;
}

bool JsonObjectFramer::step(char c) {
    if (escaped_) {
        escaped_ = false;
        return false;
    }
    if (inString_) {
        if (c == '\\') {
            escaped_ = true;
        } else if (c == '"') {
            inString_ = false;
        }
        return false;
    }
    if (c == '"') {
        inString_ = true;
    } else if (c == '{') {
        ++depth_;
    } else if (c == '}') {
        if (--depth_ == 0) return true;
    }
    return false;
}

void JsonObjectFramer::append(QByteArrayView bytes) {
    qsizetype i = 0;
    if (discarding_) {
        // Skip the rest of the oversized object; what follows its last "}" is kept.
        for (; i < bytes.size(); ++i) {
            if (step(bytes[i])) {
                ++i;
                discarding_ = false;
                resetScan();
                break;
            }
        }
        if (discarding_) return;
    }
    if (buffer_.isEmpty()) {
        // Nothing pending: text before the next "{" can never belong to an object.
        const QByteArrayView rest = bytes.sliced(i);
        const qsizetype brace = rest.indexOf('{');
        if (brace < 0) return;
        buffer_.append(rest.sliced(brace));
        return;
    }
    buffer_.append(bytes.sliced(i));
}

std::optional<QByteArray> JsonObjectFramer::takeObject() {
    if (buffer_.isEmpty()) return std::nullopt;
    const qsizetype size = buffer_.size();
    const char* data = buffer_.constData();
    for (; scanned_ < size; ++scanned_) {
        if (!step(data[scanned_])) continue;
        const qsizetype end = scanned_ + 1;
        QByteArray object = buffer_.left(end);
        // Keep what follows, from its next "{" on.
        const qsizetype next = buffer_.indexOf('{', end);
        if (next < 0) {
            buffer_.clear();
        } else {
            buffer_.remove(0, next);
        }
        resetScan();
        return object;
    }
    if (buffer_.size() > maxObjectBytes_) {
        // The object is still open and already too large: drop it and skip the rest of
        // it as it arrives (the scanner keeps its depth and string state for that).
        buffer_.clear();
        buffer_.squeeze();
        discarding_ = true;
        overflowed_ = true;
        scanned_ = 0;
    }
    return std::nullopt;
}

bool JsonObjectFramer::takeOverflow() {
    const bool was = overflowed_;
    overflowed_ = false;
    return was;
}

}  // namespace qn
