/*
 * Runs the engine through a model load and, if an audio path is given, one transcription,
 * reporting each step as a printed line and the outcome as a status. Loading comes first so that a
 * model failure is reported on its own, before any audio is touched.
 */
#include "speech/WhisperSelfTest.h"

#include <QDir>

#include "speech/WhisperError.h"

namespace qn {

// The pointer must hold an exception, since rethrowing a null one is undefined. Handlers are tried
// top to bottom, from the specific to the general.
QString selfTestErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError& e) {
        return e.debugDescription();
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The engine is held by reference across the awaits, so it must outlive the task.
QCoro::Task<int> runWhisperSelfTest(QString audioPath, WhisperEngine& engine,
                                    std::function<void(const QString&)> printLine) {
    const auto& folder = engine.modelFolder();
    printLine(QStringLiteral("modelFolder: ") + (folder ? QDir::toNativeSeparators(*folder) : QStringLiteral("nil")));

    std::exception_ptr failure;
    try {
        // Captures a copy, as printLine is still needed here after the callback is handed over.
        WhisperEngine::PhaseCallback onPhase = [printLine](StartupPhase phase) {
            printLine(QStringLiteral("phase: ") + toRawValue(phase));
        };
        co_await engine.prepare(std::move(onPhase));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        printLine(QStringLiteral("FAIL ") + selfTestErrorText(failure));
        co_return 2;
    }
    printLine(QStringLiteral("OK   model loaded offline"));
    if (audioPath.isEmpty()) co_return 0;

    QString text;
    try {
        text = co_await engine.transcribe(audioPath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        printLine(QStringLiteral("FAIL ") + selfTestErrorText(failure));
        co_return 2;
    }
    printLine(QStringLiteral("TRANSCRIPT: ") + text);
    co_return 0;
}

}  // namespace qn
