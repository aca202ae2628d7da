/*
 * Wraps one HttpTransfer for callers that read a reply piece by piece or whole. An HttpStream
 * exists only once send has a started transfer, so the other methods use `transfer_` without a
 * check.
 */
#include "agent/turns/Network.h"

namespace qn {

HttpStream::HttpStream(std::unique_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}

HttpStream::~HttpStream() = default;

std::optional<QByteArray> headerOf(const HttpCall& call, QByteArrayView name) {
    for (const auto& [field, value] : call.headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::send(HttpCall call, CancelToken cancel) {
    std::unique_ptr<HttpTransfer> transfer = co_await HttpTransfer::start(std::move(call), std::move(cancel));
    // The constructor is private, which std::make_unique could not reach.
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
        // An empty chunk is the end mark, not a pause. If a read throws, the exception leaves here
        // and the bytes gathered so far are dropped.
        if (chunk.isEmpty()) co_return all;
        all.append(chunk);
    }
}

void HttpStream::abort() { transfer_->abort(); }

}  // namespace qn
