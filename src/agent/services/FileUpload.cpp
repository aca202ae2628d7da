/*
 * Turns a prepared request and an open file into a POST and collects the reply, leaving it to the
 * caller to judge the status.
 */
#include "agent/services/FileUpload.h"

#include "agent/turns/Network.h"

namespace qn {

QCoro::Task<UploadReply> postFile(HttpCall request, std::unique_ptr<QFile> file, CancelToken cancel) {
    request.verb = "POST";
    // The size must be read before the next line, which moves the file into the request and leaves
    // `file` null.
    request.bodySize = file->size();
    request.bodyDevice = std::move(file);
    request.maxBodyBytes = kMaxUploadReplyBytes;
    request.tooLargeText = QStringLiteral("Network error: the service's answer to the upload is larger than 8 MiB");
    const std::unique_ptr<HttpStream> http = co_await HttpStream::send(std::move(request), cancel);
    UploadReply reply;
    reply.isHttp = http->isHttp();
    reply.status = http->statusCode();
    reply.body = co_await http->readAll();
    co_return reply;
}

}  // namespace qn
