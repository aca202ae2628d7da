#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <exception>
#include <sys/stat.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "mcp/MCPError.h"
#include "mcp/StdioTransport.h"
#include "support/NpmPackages.h"
#include "support/TestEnv.h"

namespace qn::test {

// Runs a task to its end in a nested event loop and returns its value or rethrows its
// exception. Throws std::runtime_error when it has not ended after `timeoutMs`.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 30000) {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    outcome->loop = &loop;
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out->value.emplace();
            } else {
                out->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
        if (out->loop) out->loop->quit();
    };
    runner(std::move(task), outcome);
    if (!outcome->done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done) throw std::runtime_error("the task did not finish in time");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// Lets the event loop run for a while (for things that must NOT happen).
inline void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline QString mcpTestData(const QString& name) { return QStringLiteral(QN_MCP_TEST_DATA_DIR "/") + name; }

// The command of the scripted fake server in one of its modes.
inline QStringList fakeServer(const QString& mode) {
    return {nodeProgram(), mcpTestData(QStringLiteral("fake-server.js")), mode};
}

// The permission bits of a file (-1 when it cannot be read).
inline int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The MCPError that fn throws; a test failure when it throws none.
template <typename Fn>
MCPError mcpErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const MCPError& e) {
        return e;
    }
    ADD_FAILURE() << "no MCPError thrown";
    return MCPError::notImplemented();
}

// True once every child any transport started has exited.
inline bool allChildrenExited(int timeoutMs = 10000) {
    return waitUntil([] { return StdioTransport::runningChildren() == 0; }, timeoutMs);
}

}  // namespace qn::test
