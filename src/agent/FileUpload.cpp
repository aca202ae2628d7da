#include "agent/FileUpload.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <mutex>

#include "agent/Network.h"

namespace qn {

namespace {

// Owns the reply: lets a cancellation on any thread abort it on its own thread, never
// after it is gone, and aborts and frees it when the upload ends in any way.
class ReplyGuard {
public:
    ReplyGuard(QNetworkReply* reply, const CancelToken& cancel)
        : reply_(reply), hook_(std::make_shared<Hook>()) {
        hook_->reply = reply;
        scope_ = std::make_unique<CancelScope>(cancel, [hook = hook_] {
            std::lock_guard lock(hook->mutex);
            if (!hook->reply) return;
            // Queued even on the reply's own thread: aborting emits the reply's
            // signals, which must not run inside whatever called cancel().
            QMetaObject::invokeMethod(
                hook->reply, [reply = hook->reply] { reply->abort(); }, Qt::QueuedConnection);
        });
    }
    ~ReplyGuard() {
        scope_.reset();
        {
            std::lock_guard lock(hook_->mutex);
            hook_->reply = nullptr;
        }
        if (!reply_->isFinished()) reply_->abort();
        reply_->deleteLater();
    }
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    QNetworkReply* get() const { return reply_; }

private:
    struct Hook {
        std::mutex mutex;
        QNetworkReply* reply = nullptr;
    };
    QNetworkReply* reply_;
    std::shared_ptr<Hook> hook_;
    std::unique_ptr<CancelScope> scope_;
};

bool isTransferFailure(const QNetworkReply& reply, bool isHttp) {
    const int code = reply.error();
    if (code == QNetworkReply::NoError) return false;
    // Qt also flags every HTTP status of 400 and above; such a reply arrived whole and
    // is judged by its status.
    return !isHttp || code < 200 || code == QNetworkReply::ProtocolUnknownError ||
           code == QNetworkReply::ProtocolFailure;
}

TransportError transportError(const QNetworkReply& reply) {
    const auto code = reply.error();
    if (code == QNetworkReply::TimeoutError || code == QNetworkReply::OperationCanceledError) {
        // Not a cancellation of ours (that is checked first): the transfer timeout.
        return TransportError(QStringLiteral("Network error: the request timed out"), code);
    }
    // Qt's text may name the address; it carries no query or credentials here, but
    // strip them anyway.
    const QUrl url = reply.request().url();
    QString detail = reply.errorString();
    const QString safe =
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    for (const QString& form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())}) {
        if (!form.isEmpty() && form != safe) detail.replace(form, safe);
    }
    return TransportError(QStringLiteral("Network error: ") + detail, code);
}

}  // namespace

QCoro::Task<UploadReply> postFile(QNetworkRequest request, std::unique_ptr<QFile> file, CancelToken cancel) {
    cancel.throwIfCancelled();
    request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    QFile* device = file.get();
    const ReplyGuard reply(networkAccessManager().post(request, device), cancel);
    // The device must stay open until the reply has finished; it goes with the reply.
    device->setParent(reply.get());
    file.release();

    if (!reply.get()->isFinished()) co_await qCoro(reply.get()).waitForFinished();
    if (cancel.isCancelled()) throw CancelledError();

    UploadReply result;
    const QVariant status = reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.isHttp = status.isValid() && status.toInt() > 0;
    result.status = result.isHttp ? status.toInt() : 0;
    if (isTransferFailure(*reply.get(), result.isHttp)) throw transportError(*reply.get());
    result.body = reply.get()->readAll();
    co_return result;
}

}  // namespace qn
