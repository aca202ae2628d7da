#include "agent/turns/Network.h"

#include <QNetworkAccessManager>
#include <coroutine>

namespace qn {

namespace {

// Resumes the awaiting coroutine once the reply has what it waits for: its head, or
// body bytes (or in both cases its end).
class ReplyActivity {
public:
    enum class Want { head, body };
    ReplyActivity(QNetworkReply* reply, Want want) : reply_(reply), want_(want) {}
    // Moved only before it is awaited (no connections exist then).
    ReplyActivity(ReplyActivity&&) = default;
    ReplyActivity& operator=(ReplyActivity&&) = delete;
    ~ReplyActivity() { disconnectAll(); }

    bool await_ready() const { return ready(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        auto wake = [this, waiting] {
            if (!ready()) return;
            disconnectAll();
            waiting.resume();
        };
        connections_[0] = QObject::connect(reply_, &QNetworkReply::readyRead, reply_, wake);
        connections_[1] = QObject::connect(reply_, &QNetworkReply::finished, reply_, wake);
        connections_[2] = QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, wake);
    }
    void await_resume() const {}

private:
    bool ready() const {
        if (reply_->isFinished()) return true;
        if (want_ == Want::body) return reply_->bytesAvailable() > 0;
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }
    void disconnectAll() {
        for (auto& c : connections_) {
            if (c) QObject::disconnect(c);
        }
    }

    QNetworkReply* reply_;
    Want want_;
    QMetaObject::Connection connections_[3];
};

QString withoutSecrets(QString text, const QUrl& url) {
    const QUrl safe = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    for (const QString& form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())}) {
        if (!form.isEmpty() && form != safe.toString()) text.replace(form, safe.toString());
    }
    return text;
}

}  // namespace

HttpStream::HttpStream(QNetworkReply* reply, CancelToken cancel, bool bodyMayFollow)
    : reply_(reply), cancel_(std::move(cancel)), bodyMayFollow_(bodyMayFollow) {
    // Set before the event loop runs again, so no byte arrives unbounded.
    reply_->setReadBufferSize(kReadBufferBytes);
    // A cancellation on any thread reaches the reply on its own thread. The reply lives
    // until the scope is gone, and the scope's end waits for a callback that is running.
    scope_ = std::make_unique<CancelScope>(cancel_, [guarded = QPointer<QNetworkReply>(reply)] {
        // Queued even on the reply's own thread: aborting emits the reply's signals,
        // which must not run inside whatever called cancel().
        if (QNetworkReply* r = guarded.data()) {
            QMetaObject::invokeMethod(
                r,
                [guarded] {
                    if (guarded) guarded->abort();
                },
                Qt::QueuedConnection);
        }
    });
}

HttpStream::~HttpStream() {
    scope_.reset();
    if (!reply_) return;
    // An HTTP error status is left to finish on its own: Qt reports it as an error
    // after the head, and aborting before that would report a second one.
    if (statusCode() < 400) abort();
    // Later: this may run inside one of the reply's own signals.
    reply_->deleteLater();
}

namespace {

// One request per exchange: a redirect is an answer of its own. Qt would send the
// request's headers, keys among them, on to whatever address the redirect names.
void answeredWhereSent(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

}  // namespace

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::send(QByteArray verb, QNetworkRequest request,
                                                          QByteArray body, CancelToken cancel) {
    return send(networkAccessManager(), std::move(verb), std::move(request), std::move(body), std::move(cancel));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::send(QNetworkAccessManager& manager, QByteArray verb,
                                                          QNetworkRequest request, QByteArray body,
                                                          CancelToken cancel) {
    cancel.throwIfCancelled();
    answeredWhereSent(request);
    QNetworkReply* reply = nullptr;
    if (verb == "GET" && body.isEmpty()) {
        reply = manager.get(request);
    } else if (verb == "POST") {
        reply = manager.post(request, body);
    } else {
        reply = manager.sendCustomRequest(request, verb, body);
    }
    co_return co_await awaitHead(std::unique_ptr<HttpStream>(new HttpStream(reply, std::move(cancel), verb != "HEAD")));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::send(QByteArray verb, QNetworkRequest request,
                                                          std::unique_ptr<QIODevice> body, CancelToken cancel) {
    cancel.throwIfCancelled();
    answeredWhereSent(request);
    if (!request.header(QNetworkRequest::ContentLengthHeader).isValid() && !body->isSequential()) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    }
    QNetworkAccessManager& manager = networkAccessManager();
    QNetworkReply* reply = verb == "POST" ? manager.post(request, body.get())
                                          : manager.sendCustomRequest(request, verb, body.get());
    // The device is read while the request goes out; it lives as long as the reply.
    body.release()->setParent(reply);
    co_return co_await awaitHead(std::unique_ptr<HttpStream>(new HttpStream(reply, std::move(cancel), verb != "HEAD")));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::awaitHead(std::unique_ptr<HttpStream> stream) {
    QNetworkReply* reply = stream->reply_;
    while (!stream->headReady()) {
        if (stream->cancel_.isCancelled()) stream->throwCancelled();
        co_await ReplyActivity(reply, ReplyActivity::Want::head);
    }
    if (stream->cancel_.isCancelled()) stream->throwCancelled();
    if (!stream->isHttp() && reply->error() != QNetworkReply::NoError) throw stream->transportError();
    stream->takeAnnouncedLength();
    co_return stream;
}

bool HttpStream::headReady() const {
    return reply_->isFinished() || reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

void HttpStream::takeAnnouncedLength() {
    const int status = statusCode();
    if (!bodyMayFollow_ || status == 204 || status == 304 || (status >= 100 && status < 200)) return;
    // A content coding is undone by Qt, so the bytes read are not the bytes announced.
    const QByteArray coding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity") return;
    if (!reply_->hasRawHeader("Content-Length")) return;
    bool ok = false;
    const qint64 length = reply_->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    if (ok && length >= 0) announced_ = length;
}

bool HttpStream::failedInTransfer() const {
    const int code = reply_->error();
    if (code == QNetworkReply::NoError) return false;
    // Qt also sets an error for every HTTP status of 400 and above; those replies
    // arrived whole and are the caller's to judge by their status.
    const bool transport = code < 200 || code == QNetworkReply::ProtocolUnknownError ||
                           code == QNetworkReply::ProtocolFailure;
    return transport || !isHttp();
}

bool HttpStream::isHttp() const { return statusCode() > 0; }

int HttpStream::statusCode() const {
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

QByteArray HttpStream::header(const QByteArray& name) const { return reply_->rawHeader(name); }

QCoro::Task<QByteArray> HttpStream::read() {
    for (;;) {
        if (cancel_.isCancelled()) throwCancelled();
        if (aborted_) co_return QByteArray();
        if (reply_->bytesAvailable() > 0) {
            QByteArray chunk = reply_->readAll();
            received_ += chunk.size();
            co_return chunk;
        }
        if (reply_->isFinished()) {
            if (failedInTransfer()) throw transportError();
            if (announced_ && received_ < *announced_) {
                throw TransportError(
                    QStringLiteral("Network error: the server closed the connection before the whole reply arrived"),
                    QNetworkReply::RemoteHostClosedError);
            }
            co_return QByteArray();
        }
        co_await ReplyActivity(reply_, ReplyActivity::Want::body);
    }
}

QCoro::Task<QByteArray> HttpStream::readAll() {
    QByteArray all;
    for (;;) {
        QByteArray chunk = co_await read();
        if (chunk.isEmpty()) co_return all;
        all.append(chunk);
    }
}

void HttpStream::abort() {
    aborted_ = true;
    if (!reply_) return;
    // A reply that already carries an error (every HTTP status from 400 up) must not
    // be aborted again; deleting it stops its transfer.
    if (!reply_->isFinished() && reply_->error() == QNetworkReply::NoError) reply_->abort();
}

void HttpStream::throwCancelled() {
    abort();
    throw CancelledError();
}

TransportError HttpStream::transportError() const {
    const auto code = reply_->error();
    QString detail;
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // Not our cancellation (that is checked first): the transfer timeout.
        detail = QStringLiteral("the request timed out");
        break;
    default:
        detail = withoutSecrets(reply_->errorString(), reply_->request().url());
        break;
    }
    return TransportError(QStringLiteral("Network error: ") + detail, code);
}

}  // namespace qn
