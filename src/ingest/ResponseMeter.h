#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace qn {

// Follows the bytes a server sends on one connection through the proxy and tells
// when they pass a bound, before anything downstream holds them.
//
// Why here: the program's own requests go through its HTTP client (net/HttpClient.h),
// which bounds what it reads itself. The meter serves the loopback proxy
// (GuardedProxy) through which a child process (yt-dlp) makes its connections: the
// child's own HTTP client would read a reply's head (status line, header lines), a
// chunked body's size lines and a body's content coding into memory of its own, with no
// limit we could set; a server that never ends a line would hold a core busy and
// gigabytes of memory until the deadline. The proxy sees the server's bytes before the
// child does and can end the connection as soon as one passes a bound:
// - plain HTTP (a tunnel whose client speaks first with anything but a TLS record):
//   every response on the connection is parsed as it passes, and each line of its head
//   and of its chunk framing, the number of header lines, the size of the head and the
//   body bytes as sent (before any content decoding) are bounded;
// - TLS (the client's first byte opens a handshake record): the proxy sees only
//   ciphertext, so the bytes of the whole tunnel are bounded (the body cap with room for
//   a head, TLS records and a handshake); the child then never holds more than that.
//
// Responses are expected to GET requests (no HEAD); a body whose length or framing the
// meter cannot follow is counted to the end of the connection, never refused for it.
class ResponseMeter {
public:
    enum class Bound { statusLine, headerLine, headerCount, headSize, chunkLine, body };
    struct Overrun {
        Bound bound;
        // What passed the bound, fit to follow "Network error: ".
        QString text() const;
    };

    static constexpr qsizetype kMaxLineBytes = 16 * 1024;       // status and header lines
    static constexpr int kMaxHeaderLines = 256;                 // per head (trailers too)
    static constexpr qsizetype kMaxHeadBytes = 256 * 1024;      // per head
    static constexpr qsizetype kMaxChunkLineBytes = 4 * 1024;   // a chunk-size line
    // Room a TLS tunnel has beside the body cap: the head, the handshake, record framing.
    static constexpr qint64 kTlsAllowanceBytes = 1024 * 1024;

    // `maxBodyBytes`: the body bytes one response may send (the whole tunnel's bytes,
    // with the allowance, for TLS); negative: unbounded (the heads still are).
    explicit ResponseMeter(qint64 maxBodyBytes = -1);

    // Decided by the client's first byte (see above); before it, the server's bytes wait.
    void clientSpoke(char firstByte);
    bool decided() const { return mode_ != Mode::undecided; }

    // Takes the next bytes from the server; the first bound they pass, or nothing.
    // Once a bound has passed, it is returned again.
    std::optional<Overrun> take(QByteArrayView bytes);

private:
    enum class Mode { undecided, http, tls };
    enum class State { status, header, body, chunkSize, chunkData, chunkEnd, trailer, untilClose };

    std::optional<Overrun> takeLine(QByteArrayView bytes, qsizetype& at);
    std::optional<Overrun> endLine();
    void endHead();
    void startResponse();

    Mode mode_ = Mode::undecided;
    State state_ = State::status;
    qint64 maxBodyBytes_;
    qint64 tunnelBytes_ = 0;
    std::optional<Overrun> overrun_;
    // The line being read, its first bytes (enough to judge it) and its full length.
    QByteArray line_;
    qsizetype lineLength_ = 0;
    // The head being read.
    qsizetype headBytes_ = 0;
    int headerLines_ = 0;
    int status_ = 0;
    std::optional<qint64> contentLength_;
    bool chunked_ = false;
    bool ambiguous_ = false;  // a length or framing the meter cannot follow
    // The body of the current response.
    qint64 bodyBytes_ = 0;
    qint64 remaining_ = 0;  // of a body with a length, or of a chunk
};

}  // namespace qn
