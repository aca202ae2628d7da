#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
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
// `timeoutMs` of the call, "The map service did not answer within 20 s."; decode: a
// body over `maxBytes`, "The map service's answer is larger than 8 MiB.", or another
// bound of the answer, named) or CancelledError as soon as `cancel` is cancelled (from
// any thread). Redirects are not followed. Sends `userAgent`. Runs on the calling
// thread, whose event loop must run.
//
// A thread has a few requests in flight at once; the others wait their turn, and that
// wait counts toward their time: a cancel or the deadline ends it at once.
QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel);
// The same with the time counted to `deadline`, set by a caller whose request started
// before (a geocoder request waits for its interval first); `timeoutMs` is the whole
// time the error names.
QCoro::Task<MapHttpReply> mapHttpGet(QUrl url, QByteArray userAgent, int timeoutMs, qint64 maxBytes,
                                     CancelToken cancel, QDeadlineTimer deadline);

// The address of one map tile: `tileTemplate` with "{z}", "{x}" and "{y}" filled in.
QString tileUrl(const QString& tileTemplate, int z, long long x, long long y);

}  // namespace qn
