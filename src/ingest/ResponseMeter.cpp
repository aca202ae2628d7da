/*
 * Counts a server's bytes against limits while they pass. take either adds up a TLS tunnel's bytes
 * or runs a state machine over plain HTTP: takeLine gathers a line, endLine interprets it and
 * picks the next state, endHead chooses how the body is delimited, and startResponse resets for
 * the next response. All progress lives in the members, so a line or chunk may be split anywhere
 * between calls. clientSpoke has to come before take, which parses as HTTP unless the mode is tls.
 */
#include "ingest/ResponseMeter.h"

#include <algorithm>
#include <cstring>

namespace qn {

namespace {

// Of a line, only so much is kept: enough to read a status code, a length, a coding.
constexpr qsizetype kKeptLineBytes = 256;
constexpr char kTlsHandshakeRecord = 0x16;

QString kib(qsizetype bytes) { return QStringLiteral("%1 KiB").arg(bytes / 1024); }

// The colon must follow the name directly, so "content-length-x: 5" does not match. The size test
// comes first to keep line[n] in range.
bool startsWithName(const QByteArray& line, const char* name) {
    const qsizetype n = qsizetype(std::strlen(name));
    return line.size() > n && line[n] == ':' && line.left(n).compare(QByteArray(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

QString ResponseMeter::Overrun::text() const {
    switch (bound) {
    case Bound::statusLine:
        return QStringLiteral("the response's status line is longer than %1").arg(kib(kMaxLineBytes));
    case Bound::headerLine:
        return QStringLiteral("a header line of the response is longer than %1").arg(kib(kMaxLineBytes));
    case Bound::headerCount:
        return QStringLiteral("the response has more than %1 header lines").arg(kMaxHeaderLines);
    case Bound::headSize:
        return QStringLiteral("the response's head is larger than %1").arg(kib(kMaxHeadBytes));
    case Bound::chunkLine:
        return QStringLiteral("a chunk size line of the response is longer than %1").arg(kib(kMaxChunkLineBytes));
    case Bound::body:
        break;
    }
    return QStringLiteral("the response is larger than the fetch allows");
}

ResponseMeter::ResponseMeter(qint64 maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

void ResponseMeter::clientSpoke(char firstByte) {
    if (mode_ != Mode::undecided) return;
    mode_ = firstByte == kTlsHandshakeRecord ? Mode::tls : Mode::http;
}

std::optional<ResponseMeter::Overrun> ResponseMeter::take(QByteArrayView bytes) {
    if (overrun_) return overrun_;
    if (mode_ == Mode::tls) {
        tunnelBytes_ += bytes.size();
        // The last term grows with the cap: a 64 MiB cap allows 64 + 1 + 1 = 66 MiB of tunnel
        // bytes.
        const qint64 allowed = maxBodyBytes_ + kTlsAllowanceBytes + maxBodyBytes_ / 64;
        if (maxBodyBytes_ >= 0 && tunnelBytes_ > allowed) overrun_ = Overrun{Bound::body};
        return overrun_;
    }
    qsizetype at = 0;
    while (at < bytes.size() && !overrun_) {
        const qsizetype available = bytes.size() - at;
        switch (state_) {
        case State::body:
        case State::chunkData: {
            // remaining_ is above zero in these states, so each pass consumes at least one byte.
            // Bytes after the end of the body or chunk go to the next state within the same call.
            const qsizetype n = qsizetype(std::min<qint64>(remaining_, available));
            bodyBytes_ += n;
            remaining_ -= n;
            at += n;
            if (maxBodyBytes_ >= 0 && bodyBytes_ > maxBodyBytes_) {
                overrun_ = Overrun{Bound::body};
            } else if (remaining_ == 0) {
                if (state_ == State::chunkData) {
                    // The line break that closes the chunk's data is read as a line of its own
                    // before the next size line.
                    state_ = State::chunkEnd;
                    line_.clear();
                    lineLength_ = 0;
                } else {
                    startResponse();
                }
            }
            break;
        }
        case State::untilClose:
            bodyBytes_ += available;
            at += available;
            if (maxBodyBytes_ >= 0 && bodyBytes_ > maxBodyBytes_) overrun_ = Overrun{Bound::body};
            break;
        default:
            overrun_ = takeLine(bytes, at);
            break;
        }
    }
    return overrun_;
}

std::optional<ResponseMeter::Overrun> ResponseMeter::takeLine(QByteArrayView bytes, qsizetype& at) {
    const char* begin = bytes.data() + at;
    const qsizetype available = bytes.size() - at;
    const void* found = std::memchr(begin, '\n', size_t(available));
    const qsizetype length = found ? static_cast<const char*>(found) - begin : available;
    // Bytes past the kept length are counted in lineLength_ but not stored, so a long line takes
    // no more memory and endLine can tell that it was cut.
    const qsizetype kept = std::min(length, std::max<qsizetype>(0, kKeptLineBytes - line_.size()));
    line_.append(begin, kept);
    lineLength_ += length;
    at += found ? length + 1 : length;

    const bool inHead = state_ == State::status || state_ == State::header || state_ == State::trailer;
    if (inHead) {
        headBytes_ += found ? length + 1 : length;
        // A CR before the LF is not part of the line.
        const qsizetype limit = kMaxLineBytes + 1;
        // The spare byte is for the CR: 16384 bytes of content plus a CR pass, one more byte does
        // not. The test does not wait for the LF, so a line that never ends is stopped too.
        if (lineLength_ > limit) return Overrun{state_ == State::status ? Bound::statusLine : Bound::headerLine};
        if (headBytes_ > kMaxHeadBytes) return Overrun{Bound::headSize};
    } else if (lineLength_ > kMaxChunkLineBytes + 1) {
        return Overrun{Bound::chunkLine};
    }
    if (!found) return std::nullopt;
    return endLine();
}

std::optional<ResponseMeter::Overrun> ResponseMeter::endLine() {
    const bool truncated = lineLength_ > line_.size();
    QByteArray line = std::exchange(line_, QByteArray());
    qsizetype length = std::exchange(lineLength_, 0);
    if (line.endsWith('\r') && !truncated) {
        line.chop(1);
        --length;
    } else if (truncated) {
        --length;  // may end in a CR: it is not counted as content either way
    }
    switch (state_) {
    case State::status:
        if (length <= 0) return std::nullopt;  // blank lines before a status line are skipped
        {
            bool ok = false;
            // In "HTTP/1.1 200 OK" the code stands at offsets 9 to 11, hence at least 12 bytes. An
            // unreadable code becomes 0, which endHead treats as a final response with a body.
            const int code = line.size() >= 12 ? line.mid(9, 3).toInt(&ok) : 0;
            status_ = ok ? code : 0;
        }
        state_ = State::header;
        return std::nullopt;
    case State::header:
        if (length <= 0) {
            endHead();
            return std::nullopt;
        }
        if (++headerLines_ > kMaxHeaderLines) return Overrun{Bound::headerCount};
        if (startsWithName(line, "content-length")) {
            bool ok = false;
            const qint64 value = line.mid(15).trimmed().toLongLong(&ok);
            // Repeated lengths that agree are accepted; a differing, negative, unreadable or cut
            // one makes endHead count to the end of the connection.
            if (truncated || !ok || value < 0 || (contentLength_ && *contentLength_ != value))
                ambiguous_ = true;
            else
                contentLength_ = value;
        } else if (startsWithName(line, "transfer-encoding")) {
            if (truncated) ambiguous_ = true;
            if (line.toLower().contains("chunked")) chunked_ = true;
        }
        return std::nullopt;
    case State::chunkSize: {
        const qsizetype end = line.indexOf(';');
        const QByteArray digits = (end < 0 ? line : line.left(end)).trimmed();
        bool ok = false;
        // Fifteen hex digits give at most 2^60 - 1, which fits a qint64. An extension is dropped
        // first, so "1a;x=1" means 26 bytes.
        const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
        if (truncated || !ok || size < 0) {
            state_ = State::untilClose;  // framing the meter cannot follow
        } else if (size == 0) {
            state_ = State::trailer;
            // The trailer gets a fresh allowance of bytes and lines, apart from what the
            // response's head used.
            headBytes_ = 0;
            headerLines_ = 0;
        } else {
            remaining_ = size;
            state_ = State::chunkData;
        }
        return std::nullopt;
    }
    case State::chunkEnd:
        state_ = State::chunkSize;
        return std::nullopt;
    case State::trailer:
        if (length <= 0) {
            startResponse();
            return std::nullopt;
        }
        if (++headerLines_ > kMaxHeaderLines) return Overrun{Bound::headerCount};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Picks the body's delimiter by precedence: the status first, then doubt about the framing, then
// chunked, then a length, and lastly the end of the connection. bodyBytes_ restarts here and not
// at each chunk, so the cap covers the sum of one response's chunks.
void ResponseMeter::endHead() {
    bodyBytes_ = 0;
    if (status_ == 101) {
        state_ = State::untilClose;
    } else if ((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304) {
        startResponse();  // an interim answer or one without a body: the next head follows
    } else if (ambiguous_) {
        state_ = State::untilClose;
    } else if (chunked_) {
        state_ = State::chunkSize;
    } else if (contentLength_) {
        remaining_ = *contentLength_;
        if (remaining_ == 0)
            startResponse();
        else
            state_ = State::body;
    } else {
        state_ = State::untilClose;
    }
}

void ResponseMeter::startResponse() {
    state_ = State::status;
    line_.clear();
    lineLength_ = 0;
    headBytes_ = 0;
    headerLines_ = 0;
    status_ = 0;
    contentLength_.reset();
    chunked_ = false;
    ambiguous_ = false;
    remaining_ = 0;
}

}  // namespace qn
