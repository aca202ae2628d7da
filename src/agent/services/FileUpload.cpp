#include "agent/services/FileUpload.h"

#include "agent/turns/Network.h"

namespace qn {

QCoro::Task<UploadReply> postFile(QNetworkRequest request, std::unique_ptr<QFile> file, CancelToken cancel) {
    request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    HttpOptions bounds;
    bounds.maxBytes = kMaxUploadReplyBytes;
    bounds.tooLargeText = QStringLiteral("Network error: the service's answer to the upload is larger than 8 MiB");
    const std::unique_ptr<HttpStream> http = co_await HttpStream::send(
        "POST", std::move(request), std::unique_ptr<QIODevice>(std::move(file)), cancel, bounds);
    UploadReply reply;
    reply.isHttp = http->isHttp();
    reply.status = http->statusCode();
    reply.body = co_await http->readAll();
    co_return reply;
}

}  // namespace qn
