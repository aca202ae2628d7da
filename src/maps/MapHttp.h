#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include "core/Cancel.h"

namespace qn {

struct MapHttpReply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// One bounded GET: answers when the whole body is in, or throws MapServiceError
// (network: no connection or a dropped one; timeout: no complete answer within
// `timeoutMs`; decode: a body over `maxBytes`) or CancelledError as soon as `cancel`
// is cancelled (from any thread). Redirects are not followed. Sends `userAgent`.
// Runs on the calling thread, whose event loop must run.
QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel);

// The address of one map tile: `tileTemplate` with "{z}", "{x}" and "{y}" filled in.
QString tileUrl(const QString& tileTemplate, int z, long long x, long long y);

}  // namespace qn
