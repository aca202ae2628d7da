#include "agent/services/FileUpload.h"

#include "agent/turns/Network.h"

namespace qn {

QCoro::Task<UploadReply> postFile(QNetworkRequest request, std::unique_ptr<QFile> file, CancelToken cancel) {
    request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    const std::unique_ptr<HttpStream> http =
        co_await HttpStream::send("POST", std::move(request), std::unique_ptr<QIODevice>(std::move(file)), cancel);
    UploadReply reply;
    reply.isHttp = http->isHttp();
    reply.status = http->statusCode();
    reply.body = co_await http->readAll();
    co_return reply;
}

}  // namespace qn
