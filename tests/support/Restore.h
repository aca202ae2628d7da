#pragma once

// What a test changes for the whole process (a seam's setting, an environment variable)
// is put back when the guard's scope ends, whichever way the test leaves it: a failed
// ASSERT returns from the test at once, and a restore written at its end would not run.

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace qn::test {

// Keeps what `value` holds now and writes it back at the end of the scope.
//   const Restore pool(sql::ConnectionPool::defaultOptions());
//   sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 100;
template <typename T>
class Restore {
public:
    explicit Restore(T& value) : value_(value), saved_(value) {}
    ~Restore() { value_ = std::move(saved_); }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& value_;
    T saved_;
};

// Sets an environment variable (or removes it) for the scope; its former value, or its
// absence, comes back at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : ScopedEnv(name) { qputenv(name_, value); }
    explicit ScopedEnv(const char* name)
        : name_(name), saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        qunsetenv(name_);
    }
    ~ScopedEnv() {
        if (saved_) {
            qputenv(name_, *saved_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> saved_;
};

}  // namespace qn::test
