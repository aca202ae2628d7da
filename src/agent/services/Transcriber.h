#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "core/Cancel.h"

namespace qn {

// Turns an audio file on disk into its transcript. Each implementation throws its
// own errors (deriving qn::Error) and CancelledError when `cancel` was cancelled.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    virtual QCoro::Task<QString> transcribe(QString filePath, CancelToken cancel) = 0;
};

}  // namespace qn
