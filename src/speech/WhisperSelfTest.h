#pragma once

#include <QString>
#include <QCoro/QCoroTask>
#include <functional>

#include "speech/WhisperEngine.h"

namespace qn {

// The offline check of the speech model: prints where the model was found, the start-up
// phases and "OK   model loaded offline", then transcribes `audioPath` (when given) and
// prints "TRANSCRIPT: <text>". Any failure prints "FAIL <error>" and gives status 2;
// success gives 0. `printLine` receives each line without its newline, possibly from the
// engine's thread.
QCoro::Task<int> runWhisperSelfTest(QString audioPath, WhisperEngine& engine,
                                    std::function<void(const QString&)> printLine);

// How the self-test writes an error: WhisperError as failed("<message>"), other errors
// as their message.
QString selfTestErrorText(const std::exception_ptr& error);

}  // namespace qn
