#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFile>
#include <memory>

#include "core/Cancel.h"
#include "net/HttpClient.h"

namespace qn {

// The whole reply to an upload.
struct UploadReply {
    bool isHttp = false;  // false when the reply is not an HTTP response
    int status = 0;       // the HTTP status; 0 when not HTTP
    QByteArray body;
};

// The most the answer to an upload may hold (a transcript, a service's error).
inline constexpr qint64 kMaxUploadReplyBytes = 8 * 1024 * 1024;

// POSTs `request` (its URL, headers and time bounds) with the bytes of `file` as its
// body, read from disk while they are sent (the file is never held in memory whole), and
// waits for the whole reply. `file` must be open for reading; "Content-Length" is its
// size. Uses this thread's
// HTTP client (agent/turns/Network.h). Throws TransportError when the transfer fails or
// the reply is cut off, CancelledError when `cancel` is cancelled (the transfer is
// aborted at once); an answer longer than kMaxUploadReplyBytes is a TransportError too.
QCoro::Task<UploadReply> postFile(HttpCall request, std::unique_ptr<QFile> file, CancelToken cancel);

}  // namespace qn
