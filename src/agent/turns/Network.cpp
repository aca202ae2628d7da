#include "agent/turns/Network.h"

#include <QIODevice>

namespace qn {

HttpStream::HttpStream(std::unique_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}

HttpStream::~HttpStream() = default;

HttpCall HttpStream::callOf(QByteArray verb, const QNetworkRequest& request, const HttpOptions& options) {
    HttpCall call;
    call.verb = std::move(verb);
    call.url = request.url();
    for (const QByteArray& name : request.rawHeaderList()) call.headers.append({name, request.rawHeader(name)});
    call.maxBodyBytes = options.maxBytes;
    call.tooLargeText = options.tooLargeText;
    call.deadlineMs = options.deadlineMs;
    call.noProgressMs = options.noProgressMs > 0 ? options.noProgressMs : request.transferTimeout();
    return call;
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::send(QByteArray verb, QNetworkRequest request, QByteArray body,
                                                          CancelToken cancel, HttpOptions options) {
    HttpCall call = callOf(std::move(verb), request, options);
    call.body = std::move(body);
    std::unique_ptr<HttpTransfer> transfer = co_await HttpTransfer::start(std::move(call), std::move(cancel));
    co_return std::unique_ptr<HttpStream>(new HttpStream(std::move(transfer)));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::send(QByteArray verb, QNetworkRequest request,
                                                          std::unique_ptr<QIODevice> body, CancelToken cancel,
                                                          HttpOptions options) {
    HttpCall call = callOf(std::move(verb), request, options);
    bool ok = false;
    const qint64 length = request.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    call.bodySize = ok ? length : -1;
    call.bodyDevice = std::move(body);
    std::unique_ptr<HttpTransfer> transfer = co_await HttpTransfer::start(std::move(call), std::move(cancel));
    co_return std::unique_ptr<HttpStream>(new HttpStream(std::move(transfer)));
}

bool HttpStream::isHttp() const { return statusCode() > 0; }

int HttpStream::statusCode() const { return transfer_->statusCode(); }

QByteArray HttpStream::header(const QByteArray& name) const { return transfer_->header(name); }

QCoro::Task<QByteArray> HttpStream::read() { return transfer_->read(); }

QCoro::Task<QByteArray> HttpStream::readAll() {
    QByteArray all;
    for (;;) {
        QByteArray chunk = co_await transfer_->read();
        if (chunk.isEmpty()) co_return all;
        all.append(chunk);
    }
}

void HttpStream::abort() { transfer_->abort(); }

}  // namespace qn
