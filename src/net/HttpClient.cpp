#include "net/HttpClient.h"
#include "net/HostLookup.h"

#include <curl/curl.h>
#include <zlib.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QIODevice>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "net/SocketBytes.h"
#include "net/UrlPort.h"

namespace qn {

namespace {

#ifdef QN_TEST_SEAMS
std::mutex testTrustMutex;
QByteArray testTrustFile;
#endif

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What libcurl reads from a connection at a time (its default is 16 KiB).
constexpr qint64 kReceiveBufferBytes = 128 * 1024;

// What the connection may bring for a response besides its body (as sent, before
// decoding): its head, interim answers, chunk framing, trailers, HTTP/2 frames and
// control frames, TLS records. A response may bring this much more than its body allows,
// and framing as large as its body again on top (small chunks, small records).
constexpr qint64 kFramingSlackBytes = 1024 * 1024;

QString sizeText(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Undoes the body's content coding (gzip, every member of it; deflate as a zlib stream
// or bare), in steps of kStepBytes, so that what it makes is counted against the cap
// as it is made. Knows whether the coded stream ended where the body did.
class BodyDecoder {
public:
    enum class Coding { gzip, deflate };
    static constexpr size_t kStepBytes = 64 * 1024;

    explicit BodyDecoder(Coding coding) : coding_(coding) {}
    ~BodyDecoder() {
        if (started_) inflateEnd(&z_);
    }
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // The coding a Content-Encoding names: nothing for none (or "identity"); false in
    // `known` for one this decoder does not undo.
    static std::optional<Coding> codingOf(const QByteArray& header, bool* known) {
        const QByteArray name = header.trimmed().toLower();
        *known = true;
        if (name.isEmpty() || name == "identity") return std::nullopt;
        if (name == "gzip" || name == "x-gzip") return Coding::gzip;
        if (name == "deflate") return Coding::deflate;
        *known = false;
        return std::nullopt;
    }

    const char* codingName() const { return coding_ == Coding::gzip ? "gzip" : "deflate"; }

    // Takes coded bytes; they are decoded by drain().
    void take(const char* data, size_t size) { pending_.append(data, qsizetype(size)); }
    // Whether coded bytes wait to be decoded.
    bool hasPending() const { return !pending_.isEmpty(); }
    // Whether decoding stopped with coded bytes left (for the reader to take what was
    // made), not for want of bytes.
    bool waitsForReader() const { return started_ && !pending_.isEmpty(); }

    // Decodes what was taken while `more()` holds; `sink` takes each piece made (at most
    // kStepBytes) and returns false to stop. False when the bytes are not of the coding
    // (or `sink` stopped).
    template <typename Sink, typename More>
    bool drain(Sink&& sink, More&& more) {
        if (!started_) {
            if (pending_.isEmpty() || (coding_ == Coding::deflate && pending_.size() < 2)) return true;
            if (!start()) return false;
        }
        qsizetype used = 0;
        QByteArray out(qsizetype(kStepBytes), Qt::Uninitialized);
        while (used < pending_.size() && more()) {
            if (ended_) {
                // Another gzip member follows; after a deflate stream nothing may.
                if (coding_ != Coding::gzip || inflateReset(&z_) != Z_OK) return false;
                ended_ = false;
            }
            z_.next_in = reinterpret_cast<Bytef*>(pending_.data() + used);
            z_.avail_in = uInt(pending_.size() - used);
            z_.next_out = reinterpret_cast<Bytef*>(out.data());
            z_.avail_out = uInt(out.size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
            const qsizetype consumed = pending_.size() - used - qsizetype(z_.avail_in);
            used += consumed;
            const size_t made = size_t(out.size()) - z_.avail_out;
            if (made > 0 && !sink(out.constData(), made)) return false;
            if (rc == Z_STREAM_END) ended_ = true;
            if (made == 0 && consumed == 0 && rc != Z_STREAM_END) return false;  // no progress with input left
        }
        pending_.remove(0, used);
        return true;
    }

    // True when the coded stream ended with the body (or nothing came at all).
    bool complete() const { return pending_.isEmpty() && (!started_ || ended_); }

private:
    bool start() {
        int windowBits = 15 + 16;
        if (coding_ == Coding::deflate) {
            const auto b0 = static_cast<unsigned char>(pending_[0]);
            const auto b1 = static_cast<unsigned char>(pending_[1]);
            const bool zlibHeader = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
            windowBits = zlibHeader ? 15 : -15;
        }
        if (inflateInit2(&z_, windowBits) != Z_OK) return false;
        started_ = true;
        return true;
    }

    Coding coding_;
    z_stream z_{};
    QByteArray pending_;
    bool started_ = false;
    bool ended_ = false;
};

// The library's entry for CURLOPT_RESOLVE: the URL's host and port at `addresses`.
QByteArray resolveEntry(const QUrl& url, const QList<QHostAddress>& addresses) {
    QByteArray entry = "+" + QUrl::toAce(url.host()) + ':' + QByteArray::number(portOf(url)) + ':';
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (i) entry += ',';
        const QHostAddress& a = addresses[i];
        entry += a.protocol() == QAbstractSocket::IPv6Protocol ? '[' + a.toString().toLatin1() + ']'
                                                               : a.toString().toLatin1();
    }
    return entry;
}

class Engine;

// The notifiers of one socket libcurl watches.
struct SocketWatch {
    curl_socket_t fd;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
};

}  // namespace

struct HttpTransfer::State : std::enable_shared_from_this<HttpTransfer::State> {
    enum class Failure {
        none, tooLarge, headTooLarge, headerLines, framingTooLarge, unknownCoding, badCoding,
        cutCoding,      // the body ran to the connection's close, and its coded stream had not ended
        codingCutShort, // the body arrived whole (its length, its chunked end, its stream's end) and its
                        // coded stream had not ended
        notAdmitted, deadline, silent, cancelled, aborted,
        broken  // the library's error `result`, met outside its transfer loop
    };

    Engine* engine = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    HttpCall call;
    QString host;  // for error texts

    bool active = false;  // in the multi handle
    bool done = false;
    CURLcode result = CURLE_OK;
    Failure failure = Failure::none;
    QHostAddress refusedAddress;
    int refusedPort = 0;

    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool headDone = false;
    qint64 headBytes = 0;
    int headLines = 0;

    std::unique_ptr<HostLookup> lookup;  // the URL's host, while it is looked up

    // The body's bytes as the library hands them over (before decoding).
    qint64 sentBodyBytes = 0;
    // The connection the response comes on, and the bytes read from it before the
    // request went out (the TLS handshake, earlier answers): every byte read after them
    // is this response's.
    curl_socket_t socket = CURL_SOCKET_BAD;
    qint64 socketBytesBefore = 0;

    QByteArray buffer;
    qint64 received = 0;
    std::unique_ptr<BodyDecoder> decoder;  // set when the body has a content coding
    QByteArray coding;                     // the Content-Encoding as sent
    bool paused = false;
    bool aborted = false;  // by the reader: the body ends here
    // The reader takes the whole body at its end (readAll): every piece is appended to
    // `buffer` as it comes, with no pause for the reader (the call's cap bounds it).
    bool wholeBody = false;

    QElapsedTimer clock;
    qint64 lastActivityMs = 0;
    struct LaterDelete {
        void operator()(QTimer* t) const {  // maybe the timer whose signal runs
            t->stop();
            t->deleteLater();
        }
    };
    std::unique_ptr<QTimer, LaterDelete> timer;
    std::unique_ptr<CancelScope> cancelScope;
    CancelToken cancel;

    std::coroutine_handle<> waiter;

    ~State();
    void touch() { lastActivityMs = clock.elapsed(); }
    void sentOn(curl_socket_t fd);
    bool framingWithinBound();
    void resolveTo(const QList<QHostAddress>& addresses);
    void looked(const QList<QHostAddress>& addresses);
    bool readerHasEnough() const;
    bool resumeForReader();
    bool takeCoding();
    bool keep(const char* data, size_t size);
    void growFor(qint64 needed);
    bool decode();
    void wake();
    void fail(Failure why);
    void finished(CURLcode code);
    void checkClock();
    void armClock();
    void resume();
    // Throws the error the transfer ended with; returns when it ended well.
    void throwFailure() const;
    // At the end of the transfer: its failure, else a coded stream cut before its end.
    void throwIfEndedBadly() {
        throwFailure();
        if (decoder && !decoder->complete()) {
            failure = bodyEndWasFramed() ? Failure::codingCutShort : Failure::cutCoding;
            throwFailure();
        }
    }
    // Whether the body's end was told by its framing (a length, the chunked end, an
    // HTTP/2 or HTTP/3 stream's end) rather than by the connection's close.
    bool bodyEndWasFramed() const;
};

namespace {

class Engine {
public:
    Engine() {
        initLibrary();
        multi_ = curl_multi_init();
        // One transfer at a time on a connection (HTTP/2 too): what a connection brings
        // is bounded as the bytes of the one response on it. Requests at once to a host
        // (map tiles, six at a time) then each have a connection, kept for the next
        // ones: the library's own limit follows the number of transfers running and
        // would close most of them between two rounds.
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, long(kKeptConnections));
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }
    ~Engine() {
        closing_ = true;
        timer_.stop();
        curl_multi_cleanup(multi_);  // closes the idle connections; removes their watches
    }

    CURLM* multi() const { return multi_; }
    QObject* context() { return &context_; }

    void add(HttpTransfer::State* state) {
        curl_multi_add_handle(multi_, state->easy);
        state->active = true;
    }
    void remove(HttpTransfer::State* state) {
        if (!state->active) return;
        state->active = false;
        curl_multi_remove_handle(multi_, state->easy);
    }

    // The library's sockets are opened and closed here, so that the engine knows each
    // one (socketOf).
    curl_socket_t open(const curl_sockaddr& address) {
        const curl_socket_t fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
        if (fd != CURL_SOCKET_BAD) sockets_.insert(fd);
        return fd;
    }
    static int onCloseSocket(void* self, curl_socket_t fd) {
        static_cast<Engine*>(self)->sockets_.remove(fd);
        return ::close(fd);
    }
    // The socket of the connection `easy` is on now (CURL_SOCKET_BAD when none is known).
    curl_socket_t socketOf(CURL* easy) const {
        long port = 0;
        char* ip = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &port) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &ip) != CURLE_OK || !ip || port <= 0)
            return CURL_SOCKET_BAD;
        const QHostAddress address(QString::fromLatin1(ip));
        for (const curl_socket_t fd : sockets_)
            if (socketIsAt(fd, address, int(port))) return fd;
        return CURL_SOCKET_BAD;
    }

    // Resumes `state`'s waiting reader from the event loop's turn that is running (after
    // libcurl has returned).
    void wake(const std::shared_ptr<HttpTransfer::State>& state) { waking_.push_back(state); }

    // The addresses a host was found at on this thread in the last kLookupKeepMs (as long
    // as the library would keep them), so that requests in a row ask the resolver once.
    std::optional<QList<QHostAddress>> known(const QString& host) {
        const auto found = lookups_.constFind(host.toLower());
        if (found == lookups_.constEnd() || found->second.hasExpired()) return std::nullopt;
        return found->first;
    }
    void remember(const QString& host, const QList<QHostAddress>& addresses) {
        if (lookups_.size() >= kMaxKnownHosts) lookups_.clear();
        lookups_.insert(host.toLower(), {addresses, QDeadlineTimer(kLookupKeepMs)});
    }

    void resumeWaiting() {
        if (resuming_) return;
        resuming_ = true;
        while (!waking_.empty()) {
            const std::weak_ptr<HttpTransfer::State> next = waking_.front();
            waking_.pop_front();
            if (const auto state = next.lock()) state->resume();
        }
        resuming_ = false;
    }

private:
    void act(curl_socket_t fd, int mask) {
        int running = 0;
        curl_multi_socket_action(multi_, fd, mask, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            HttpTransfer::State* state = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
            if (state) state->finished(message->data.result);
        }
        resumeWaiting();
    }

    static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void* watchPointer) {
        auto* engine = static_cast<Engine*>(self);
        auto* watch = static_cast<SocketWatch*>(watchPointer);
        if (what == CURL_POLL_REMOVE) {
            if (watch) {
                engine->drop(watch);
                curl_multi_assign(engine->multi_, fd, nullptr);
            }
            return 0;
        }
        if (!watch) {
            watch = new SocketWatch{fd};
            curl_multi_assign(engine->multi_, fd, watch);
        }
        engine->watch(watch, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0);
        return 0;
    }

    static int onTimer(CURLM*, long timeoutMs, void* self) {
        auto* engine = static_cast<Engine*>(self);
        if (engine->closing_) return 0;
        if (timeoutMs < 0)
            engine->timer_.stop();
        else
            engine->timer_.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    void watch(SocketWatch* watch, bool readable, bool writable) {
        auto notifier = [this, watch](QSocketNotifier*& slot, QSocketNotifier::Type type, int mask, bool on) {
            if (!on) {
                if (slot) slot->setEnabled(false);
                return;
            }
            if (!slot) {
                slot = new QSocketNotifier(watch->fd, type);
                const curl_socket_t fd = watch->fd;
                QObject::connect(slot, &QSocketNotifier::activated, &context_, [this, fd, mask] { act(fd, mask); });
            }
            slot->setEnabled(true);
        };
        notifier(watch->readable, QSocketNotifier::Read, CURL_CSELECT_IN, readable);
        notifier(watch->writable, QSocketNotifier::Write, CURL_CSELECT_OUT, writable);
    }

    void drop(SocketWatch* watch) {
        for (QSocketNotifier* n : {watch->readable, watch->writable}) {
            if (!n) continue;
            n->setEnabled(false);
            // Maybe the notifier whose signal is running.
            if (closing_)
                delete n;
            else
                n->deleteLater();
        }
        delete watch;
    }

    static constexpr int kKeptConnections = 32;
    static constexpr int kLookupKeepMs = 60'000;
    static constexpr qsizetype kMaxKnownHosts = 256;

    CURLM* multi_ = nullptr;
    QSet<curl_socket_t> sockets_;  // open, of the library's connections
    QHash<QString, std::pair<QList<QHostAddress>, QDeadlineTimer>> lookups_;
    QObject context_;
    QTimer timer_;
    std::deque<std::weak_ptr<HttpTransfer::State>> waking_;
    bool resuming_ = false;
    bool closing_ = false;
};

thread_local std::unique_ptr<Engine> threadEngine;

Engine& engine() {
    if (!threadEngine) threadEngine = std::make_unique<Engine>();
    return *threadEngine;
}

}  // namespace

HttpTransfer::State::~State() {
    cancelScope.reset();
    if (easy) {
        // Its engine, unless the thread is ending and the engine has gone before it.
        if (active && threadEngine.get() == engine) engine->remove(this);
        curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headerList);
    curl_slist_free_all(resolveList);
}

bool HttpTransfer::State::bodyEndWasFramed() const {
    long version = CURL_HTTP_VERSION_NONE;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version >= CURL_HTTP_VERSION_2_0)
        return true;
    return std::any_of(headers.begin(), headers.end(), [](const auto& h) {
        return h.first.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
               (h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 &&
                h.second.toLower().contains("chunked"));
    });
}

void HttpTransfer::State::wake() {
    if (!waiter || !engine) return;
    engine->wake(shared_from_this());
}

void HttpTransfer::State::resume() {
    if (const std::coroutine_handle<> w = std::exchange(waiter, nullptr)) w.resume();
}

void HttpTransfer::State::fail(Failure why) {
    if (done) return;
    failure = why;
    done = true;
    timer.reset();
    if (engine) engine->remove(this);
    wake();
}

void HttpTransfer::State::finished(CURLcode code) {
    if (done) return;
    result = code;
    done = true;
    timer.reset();
    engine->remove(this);
    wake();
}

// Whether the reader has enough for now (decoded, or coded bytes still to decode); never
// for a reader of the whole body.
bool HttpTransfer::State::readerHasEnough() const {
    return !wholeBody && (buffer.size() >= kReadBufferBytes || (decoder && decoder->waitsForReader()));
}

// Lets a transfer paused for its reader go on once the reader has room and the decoder
// holds no coded bytes it stopped at for the reader; true when it did.
bool HttpTransfer::State::resumeForReader() {
    if (!paused || done || readerHasEnough()) return false;
    paused = false;
    // The held bytes may be handed over here, and refused (the cap): the library then
    // reports the failure to no one, so the transfer ends here.
    const CURLcode resumed = curl_easy_pause(easy, CURLPAUSE_CONT);
    if (resumed != CURLE_OK || failure != Failure::none) {
        if (failure == Failure::none) result = resumed;
        fail(failure == Failure::none ? Failure::broken : failure);
    }
    return true;
}

// The request goes out on the connection of `fd` (CURL_SOCKET_BAD: one the engine does
// not know): what it brings from now on is the response's.
void HttpTransfer::State::sentOn(curl_socket_t fd) {
    socket = fd;
    if (fd != CURL_SOCKET_BAD) socketBytesBefore = bytesReadFrom(fd).value_or(0);
}

// Whether every byte read from the connection for the response stays within its bound
// (the failure set when not): the body's cap and kFramingSlackBytes for all of them, and
// what is not head or body (framing, padding, control frames, TLS records) no larger than
// the head and body and that slack.
bool HttpTransfer::State::framingWithinBound() {
    if (socket == CURL_SOCKET_BAD) return true;
    const std::optional<qint64> read = bytesReadFrom(socket);
    if (!read) return true;
    const qint64 wire = *read - socketBytesBefore;
    const qint64 delivered = headBytes + sentBodyBytes;
    const bool within = wire - delivered <= kFramingSlackBytes + delivered &&
                        (call.maxBodyBytes < 0 || wire <= call.maxBodyBytes + kFramingSlackBytes);
    if (!within && failure == Failure::none) {
        failure = Failure::framingTooLarge;
        // The connection is not used again; what the library still reads of it ends
        // with what the sockets hold.
        ::shutdown(socket, SHUT_RDWR);
    }
    return within;
}

// The library connects to `addresses` for the URL's host and port.
void HttpTransfer::State::resolveTo(const QList<QHostAddress>& addresses) {
    resolveList = curl_slist_append(nullptr, resolveEntry(call.url, addresses).constData());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolveList);
}

// The URL's host was looked up: the transfer goes on to those addresses, or ends.
void HttpTransfer::State::looked(const QList<QHostAddress>& addresses) {
    if (done) return;
    if (addresses.isEmpty()) {
        result = CURLE_COULDNT_RESOLVE_HOST;
        fail(Failure::broken);
    } else {
        engine->remember(host, addresses);
        resolveTo(addresses);
        engine->add(this);
    }
    // A reader woken by the failure runs after this turn.
    QMetaObject::invokeMethod(
        engine->context(), [e = engine] { e->resumeWaiting(); }, Qt::QueuedConnection);
}

bool HttpTransfer::State::takeCoding() {
    QByteArray value;
    for (const auto& [name, v] : headers)
        if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0) value += (value.isEmpty() ? "" : ", ") + v;
    bool known = true;
    const std::optional<BodyDecoder::Coding> kind = BodyDecoder::codingOf(value, &known);
    if (!known) {
        coding = value.trimmed().left(64);
        failure = Failure::unknownCoding;
        return false;
    }
    if (kind) decoder = std::make_unique<BodyDecoder>(*kind);
    return true;
}

// Takes decoded body bytes for the reader, within the cap.
bool HttpTransfer::State::keep(const char* data, size_t size) {
    if (call.maxBodyBytes >= 0 && received + qint64(size) > call.maxBodyBytes) {
        failure = Failure::tooLarge;
        return false;
    }
    if (wholeBody) growFor(qint64(buffer.size()) + qint64(size));
    buffer.append(data, qsizetype(size));
    received += qint64(size);
    return true;
}

// Makes room in the whole body's buffer for `needed` bytes: doubling, never reserved past
// the cap, so its bytes are moved a few times at most, not once per piece.
void HttpTransfer::State::growFor(qint64 needed) {
    if (needed <= buffer.capacity()) return;
    const qint64 doubled = std::max<qint64>(needed, 2 * qint64(buffer.capacity()));
    buffer.reserve(qsizetype(call.maxBodyBytes >= needed ? std::min(doubled, call.maxBodyBytes) : doubled));
}

// Decodes what the decoder holds until the reader has a buffer's worth (all of it for a
// reader of the whole body); false (the
// failure set) when the body passes the cap or is not of its coding.
bool HttpTransfer::State::decode() {
    const bool decoded = decoder->drain([this](const char* piece, size_t n) { return keep(piece, n); },
                                        [this] { return wholeBody || buffer.size() < kReadBufferBytes; });
    if (!decoded && failure == Failure::none) failure = Failure::badCoding;
    return decoded;
}

void HttpTransfer::State::checkClock() {
    if (done) return;
    const qint64 now = clock.elapsed();
    if (call.deadlineMs > 0 && now >= call.deadlineMs) return fail(Failure::deadline);
    // Silence is time without a byte from the server; a transfer paused for its reader
    // is silent too (its reader takes the bytes, and the transfer resumes, or it ends).
    if (call.noProgressMs > 0 && now - lastActivityMs >= call.noProgressMs) return fail(Failure::silent);
    armClock();
}

void HttpTransfer::State::armClock() {
    if (call.deadlineMs <= 0 && call.noProgressMs <= 0) return;
    const qint64 now = clock.elapsed();
    qint64 next = std::numeric_limits<qint64>::max();
    if (call.deadlineMs > 0) next = std::min<qint64>(next, call.deadlineMs - now);
    if (call.noProgressMs > 0) next = std::min<qint64>(next, lastActivityMs + call.noProgressMs - now);
    if (!timer) {
        timer.reset(new QTimer);
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] {
            checkClock();
            if (engine) engine->resumeWaiting();
        });
    }
    timer->start(int(std::clamp<qint64>(next, 0, 24LL * 3600 * 1000)));
}

namespace {

using State = HttpTransfer::State;

// Called as the library reads (each read of a plain connection, each TLS record): the
// bound is checked here too, so that a flood of bytes that are neither head nor body is
// seen while the library reads on.
int onDebug(CURL*, curl_infotype type, char*, size_t, void* self) {
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN || type == CURLINFO_SSL_DATA_IN) {
        auto* state = static_cast<State*>(self);
        state->touch();
        state->framingWithinBound();
    }
    return 0;
}

int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<State*>(self)->framingWithinBound() ? 0 : 1;
}

size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const size_t bytes = size * count;
    state->touch();
    if (!state->framingWithinBound()) return 0;
    state->headBytes += qint64(bytes);
    if (state->headBytes > HttpTransfer::kMaxHeadBytes) {
        state->failure = State::Failure::headTooLarge;
        return 0;
    }
    QByteArray line(data, qsizetype(bytes));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new answer (an interim one came before): its status line.
        const QList<QByteArray> parts = line.split(' ');
        state->status = parts.size() > 1 ? parts[1].toInt() : 0;
        if (!state->headDone) state->headers.clear();
        return bytes;
    }
    if (line.isEmpty()) {
        if (!state->headDone && (state->status < 100 || state->status >= 200)) {
            state->headDone = true;
            if (!state->takeCoding()) return 0;
            state->wake();
        }
        return bytes;
    }
    if (++state->headLines > HttpTransfer::kMaxHeaderLines) {
        state->failure = State::Failure::headerLines;
        return 0;
    }
    if (state->headDone) return bytes;  // a trailer
    if ((line.startsWith(' ') || line.startsWith('\t')) && !state->headers.isEmpty()) {
        state->headers.last().second += ' ' + line.trimmed();
        return bytes;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return bytes;
    state->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const size_t bytes = size * count;
    state->touch();
    if (!state->headDone) {  // a head that ended without its blank line
        state->headDone = true;
        if (!state->takeCoding()) return 0;
    }
    // The reader has enough for now: the library holds these bytes until the reader has
    // taken what waits.
    if (state->readerHasEnough()) {
        state->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    state->sentBodyBytes += qint64(bytes);
    if (!state->framingWithinBound()) return 0;
    if (state->decoder) {
        state->decoder->take(data, bytes);
        if (!state->decode()) return 0;
    } else if (!state->keep(data, bytes)) {
        return 0;
    }
    if (!state->wholeBody) state->wake();  // a reader of the whole body wakes at its end
    return bytes;
}

size_t onUpload(char* buffer, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    QIODevice* device = state->call.bodyDevice.get();
    if (!device) return 0;
    const qint64 n = device->read(buffer, qint64(size * count));
    if (n < 0) return CURL_READFUNC_ABORT;
    return size_t(n);
}

std::optional<QHostAddress> addressOf(const curl_sockaddr* address, int* port) {
    if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        *port = ntohs(in->sin_port);
        return QHostAddress(reinterpret_cast<const sockaddr*>(in));
    }
    if (address->family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        *port = ntohs(in6->sin6_port);
        return QHostAddress(reinterpret_cast<const sockaddr*>(in6));
    }
    return std::nullopt;
}

curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* state = static_cast<State*>(self);
    if (state->call.admitAddress) {
        int port = 0;
        const std::optional<QHostAddress> where = addressOf(address, &port);
        if (!where || !state->call.admitAddress(*where, port)) {
            state->failure = State::Failure::notAdmitted;
            if (where) state->refusedAddress = *where;
            state->refusedPort = port;
            return CURL_SOCKET_BAD;
        }
    }
    return state->engine->open(*address);
}

// Every request, on a new connection or one reused, just before it is sent.
int onBeforeRequest(void* self, char* primaryIp, char*, int primaryPort, int) {
    auto* state = static_cast<State*>(self);
    if (state->call.admitAddress) {
        const QHostAddress address(QString::fromLatin1(primaryIp));
        if (address.isNull() || !state->call.admitAddress(address, primaryPort)) {
            state->failure = State::Failure::notAdmitted;
            state->refusedAddress = address;
            state->refusedPort = primaryPort;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    state->sentOn(state->engine->socketOf(state->easy));
    return CURL_PREREQFUNC_OK;
}

QString curlText(const State& state) {
    const QString detail = QString::fromUtf8(state.errorText).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(state.result)) : detail;
}

}  // namespace

QString displayedUrl(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

void HttpTransfer::State::throwFailure() const {
    const QString prefix = QStringLiteral("Network error: ");
    switch (failure) {
    case Failure::none:
    case Failure::aborted:
    case Failure::broken:
        break;
    case Failure::cancelled:
        throw CancelledError();
    case Failure::tooLarge:
        throw ResponseBoundError(ResponseBoundError::Bound::body, call.tooLargeText.isEmpty()
                                     ? prefix + QStringLiteral("the response is larger than %1").arg(sizeText(call.maxBodyBytes))
                                     : call.tooLargeText);
    case Failure::headTooLarge:
        throw ResponseBoundError(ResponseBoundError::Bound::head, prefix +
                                 QStringLiteral("the response's head is larger than %1").arg(sizeText(kMaxHeadBytes)));
    case Failure::framingTooLarge:
        throw ResponseBoundError(ResponseBoundError::Bound::framing,
                                 prefix + QStringLiteral("the response's head and framing are too large for its body"));
    case Failure::headerLines:
        throw ResponseBoundError(ResponseBoundError::Bound::head, prefix + QStringLiteral("the response has more than %1 header lines").arg(kMaxHeaderLines));
    case Failure::unknownCoding:
        throw ResponseBoundError(ResponseBoundError::Bound::coding,
                                 prefix + QStringLiteral("the response's content coding \"%1\" is not supported")
                                              .arg(QString::fromLatin1(coding)));
    case Failure::badCoding:
        throw ResponseBoundError(ResponseBoundError::Bound::coding,
                                 prefix + QStringLiteral("the response's body is not valid in its content coding"));
    case Failure::cutCoding:
        throw TransportError(prefix + QStringLiteral("the server closed the connection before the whole reply arrived"),
                             TransportError::Code::connectionClosed);
    case Failure::codingCutShort:
        throw ResponseBoundError(ResponseBoundError::Bound::coding,
                                 prefix + QStringLiteral("the response's body arrived whole, but its %1 coding was cut short")
                                              .arg(QLatin1String(decoder->codingName())));
    case Failure::notAdmitted:
        throw AddressNotAdmittedError(
            prefix + QStringLiteral("the address %1 of %2 is not allowed").arg(refusedAddress.toString(), host),
            refusedAddress, refusedPort);
    case Failure::deadline:
        throw TransportError(prefix + QStringLiteral("the request timed out"), TransportError::Code::timedOut);
    case Failure::silent:  // nothing arrived for noProgressMs
        throw TransportError(prefix + QStringLiteral("the request timed out"), TransportError::Code::timedOut);
    }
    using NE = TransportError::Code;
    const QString detail = curlText(*this);
    switch (result) {
    case CURLE_OK:
        return;
    case CURLE_COULDNT_RESOLVE_HOST:
        throw TransportError(prefix + QStringLiteral("could not resolve the host %1").arg(host), NE::hostNotFound);
    case CURLE_COULDNT_CONNECT:
        throw TransportError(prefix + QStringLiteral("could not connect to %1 (%2)").arg(host, detail),
                             NE::connectionRefused);
    case CURLE_OPERATION_TIMEDOUT:
        throw TransportError(prefix + QStringLiteral("the request timed out"), NE::timedOut);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        if (detail.contains(QLatin1String("chunk"), Qt::CaseInsensitive))
            throw ResponseBoundError(ResponseBoundError::Bound::framing, prefix + QStringLiteral("the response's chunked framing is malformed (%1)").arg(detail));
        if (detail.contains(QLatin1String("header"), Qt::CaseInsensitive))
            throw ResponseBoundError(ResponseBoundError::Bound::head, prefix + QStringLiteral("the response's head is malformed or too long (%1)").arg(detail));
        throw TransportError(prefix + QStringLiteral("the server closed the connection before the whole reply arrived"),
                             NE::connectionClosed);
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
        throw ResponseBoundError(ResponseBoundError::Bound::coding, prefix + QStringLiteral("the response's content coding could not be decoded (%1)").arg(detail));
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        throw ResponseBoundError(ResponseBoundError::Bound::framing, prefix + QStringLiteral("the server's answer is not valid HTTP (%1)").arg(detail));
    case CURLE_OUT_OF_MEMORY:
        // What the library says when a line of the head passes its bound.
        if (!headDone)
            throw ResponseBoundError(ResponseBoundError::Bound::head,
                                     prefix + QStringLiteral("the response's head has a line longer than 100 KiB"));
        throw ResponseBoundError(ResponseBoundError::Bound::head, prefix + QStringLiteral("the response passed a bound of the HTTP client (%1)").arg(detail));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        throw TransportError(prefix + QStringLiteral("secure connection to %1 failed (%2)").arg(host, detail),
                             NE::tlsFailed);
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        throw TransportError(prefix + QStringLiteral("the request's body could not be read"), NE::badRequest);
    default:
        throw TransportError(prefix + detail, NE::other);
    }
}

HttpTransfer::HttpTransfer(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpTransfer::~HttpTransfer() {
    if (!state_) return;
    state_->waiter = nullptr;
}

#ifdef QN_TEST_SEAMS
void HttpTransfer::trustOnlyForTests(const QString& caFile) {
    const std::lock_guard lock(testTrustMutex);
    testTrustFile = caFile.toLocal8Bit();
}
#endif

namespace {

// Waits until `ready` holds for the transfer (or it ended).
struct Until {
    State* state;
    bool (*ready)(const State&);
    bool await_ready() const { return state->done || ready(*state); }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    void await_resume() const {}
};

}  // namespace

namespace {

// The request's own headers are refused before anything is sent when one would break the
// request's framing (a line break or NUL in a name or a value: another header, or another
// request, smuggled in) or when they pass what the library sends in one request head
// (it would fail with a misleading out-of-memory error).
void checkRequestHeaders(const QList<QPair<QByteArray, QByteArray>>& headers) {
    constexpr qsizetype kMaxHeaderBytes = 512 * 1024;
    qsizetype total = 0;
    for (const auto& [name, value] : headers) {
        const auto breaks = [](const QByteArray& text) {
            return text.contains('\r') || text.contains('\n') || text.contains('\0');
        };
        if (breaks(name) || breaks(value)) {
            throw TransportError(QStringLiteral("Network error: a header of the request holds a line break"),
                                 TransportError::Code::badRequest);
        }
        total += name.size() + value.size() + 4;
    }
    if (total > kMaxHeaderBytes) {
        throw TransportError(QStringLiteral("Network error: the request's headers are larger than 512 KiB"),
                             TransportError::Code::badRequest);
    }
}

}  // namespace

QCoro::Task<std::unique_ptr<HttpTransfer>> HttpTransfer::start(HttpCall call, CancelToken cancel) {
    cancel.throwIfCancelled();
    checkRequestHeaders(call.headers);
    Engine& eng = engine();
    auto state = std::make_shared<State>();
    std::unique_ptr<HttpTransfer> transfer(new HttpTransfer(state));

    state->engine = &eng;
    state->call = std::move(call);
    state->cancel = cancel;
    state->host = state->call.url.host();
    HttpCall& c = state->call;
    CURL* easy = curl_easy_init();
    state->easy = easy;
    State* raw = state.get();

    const QByteArray url = c.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, raw);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, raw->errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never the environment's proxy
    // The body's coding is undone here (BodyDecoder), not by the library: every gzip
    // member, a coded stream cut short seen as such.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, raw);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kReceiveBufferBytes));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    // Every byte read from the connection for the response is counted (the socket's own
    // count) and bounded: checked as the library reads (the debug function sees each
    // read and each TLS record), as head and body come, and by the progress function.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, raw);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &eng);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onBeforeRequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, raw);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &onDebug);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, raw);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, raw);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
#ifdef QN_TEST_SEAMS
    {
        const std::lock_guard lock(testTrustMutex);
        if (!testTrustFile.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, testTrustFile.constData());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
    }
#endif
    if (!c.hostAddresses.isEmpty()) {
        state->resolveTo(c.hostAddresses);
    }

    // The verb and the body.
    const QByteArray verb = c.verb.toUpper();
    bool contentType = false;
    for (const auto& [name, value] : c.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "content-length" || lower == "host" || lower == "transfer-encoding" ||
            lower == "accept-encoding")
            continue;  // the client's own
        if (lower == "content-type") contentType = true;
        state->headerList = curl_slist_append(state->headerList, (name + ": " + value).constData());
    }
    state->headerList = curl_slist_append(state->headerList, "Accept-Encoding: gzip, deflate");
    state->headerList = curl_slist_append(state->headerList, "Expect:");
    if (!contentType) state->headerList = curl_slist_append(state->headerList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headerList);
    if (verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (c.bodyDevice) {
        qint64 size = c.bodySize;
        if (size < 0 && !c.bodyDevice->isSequential()) size = c.bodyDevice->size() - c.bodyDevice->pos();
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &onUpload);
        curl_easy_setopt(easy, CURLOPT_READDATA, raw);
        if (verb == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
        } else {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
            if (verb != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.constData());
        }
    } else if (verb == "GET" && c.body.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(c.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, c.body.constData());
        if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.constData());
    }

    state->clock.start();
    state->touch();
    state->armClock();
    // A cancel on any thread reaches the transfer on its own.
    QObject* context = eng.context();
    state->cancelScope = std::make_unique<CancelScope>(cancel, [context, weak = std::weak_ptr<State>(state)] {
        QMetaObject::invokeMethod(
            context,
            [weak] {
                if (const auto s = weak.lock()) {
                    s->fail(State::Failure::cancelled);
                    if (s->engine) s->engine->resumeWaiting();
                }
            },
            Qt::QueuedConnection);
    });
    // The host's name is looked up here, not by the library, whose lookup a cancel or a
    // deadline would wait for; the library is handed the addresses.
    const bool literal = !QHostAddress(state->host).isNull();
    if (c.hostAddresses.isEmpty() && !literal) {
        if (const std::optional<QList<QHostAddress>> known = eng.known(state->host)) {
            state->resolveTo(*known);
            eng.add(raw);
        } else {
            state->lookup = std::make_unique<HostLookup>(
                state->host, [raw](const QList<QHostAddress>& addresses) { raw->looked(addresses); });
        }
    } else {
        eng.add(raw);
    }

    co_await Until{raw, [](const State& s) { return s.headDone; }};
    if (cancel.isCancelled()) {
        transfer->abort();
        throw CancelledError();
    }
    if (!state->headDone) {
        state->throwFailure();
        // Ended without error and without a head: nothing came.
        throw TransportError(QStringLiteral("Network error: the server sent no answer"),
                             TransportError::Code::connectionClosed);
    }
    co_return transfer;
}

int HttpTransfer::statusCode() const { return state_->status; }

QByteArray HttpTransfer::header(const QByteArray& name) const {
    QByteArray value;
    bool found = false;
    for (const auto& [n, v] : state_->headers) {
        if (n.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (found) value += ", ";
        value += v;
        found = true;
    }
    return value;
}

bool HttpTransfer::hasHeader(const QByteArray& name) const {
    return std::any_of(state_->headers.begin(), state_->headers.end(),
                       [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QCoro::Task<QByteArray> HttpTransfer::read() {
    State* s = state_.get();
    for (;;) {
        if (s->failure == State::Failure::cancelled || s->cancel.isCancelled()) {
            abort();
            throw CancelledError();
        }
        if (s->buffer.isEmpty() && s->decoder && s->decoder->hasPending() && !s->aborted && !s->decode())
            s->fail(s->failure);  // the failure stays when the transfer had ended
        if (!s->buffer.isEmpty()) {
            QByteArray chunk;
            chunk.swap(s->buffer);
            // The next pieces go to a buffer that has room for them: no growing by steps.
            s->buffer.reserve(kReadBufferBytes + kReceiveBufferBytes);
            s->resumeForReader();
            co_return chunk;
        }
        if (s->aborted) co_return QByteArray();
        // Nothing waits for the reader: a paused transfer goes on (its held bytes may
        // come in at once).
        if (s->resumeForReader()) continue;
        if (s->done) {
            s->throwIfEndedBadly();
            co_return QByteArray();
        }
        co_await Until{s, [](const State& st) { return !st.buffer.isEmpty(); }};
    }
}

QCoro::Task<QByteArray> HttpTransfer::readAll(qint64 expectedBytes) {
    State* s = state_.get();
    s->wholeBody = true;
    const qint64 cap = s->call.maxBodyBytes;
    if (expectedBytes > 0) s->growFor(cap >= 0 ? std::min(expectedBytes, cap) : expectedBytes);
    for (;;) {
        if (s->failure == State::Failure::cancelled || s->cancel.isCancelled()) {
            abort();
            throw CancelledError();
        }
        // Coded bytes a reader of pieces left, and bytes the library held for it.
        if (s->decoder && s->decoder->hasPending() && !s->aborted && !s->decode()) s->fail(s->failure);
        if (s->aborted) co_return QByteArray();
        if (s->resumeForReader()) continue;
        if (s->done) {
            s->throwIfEndedBadly();
            QByteArray body;
            body.swap(s->buffer);
            // Room left over (a body shorter than expected, or the last doubling) is given
            // back only when it is worth a copy.
            if (body.capacity() - body.size() > body.size() / 4) body.squeeze();
            co_return body;
        }
        co_await Until{s, [](const State&) { return false; }};
    }
}

void HttpTransfer::abort() {
    state_->aborted = true;
    state_->buffer.clear();
    state_->fail(State::Failure::aborted);
}

}  // namespace qn
