#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace qn::test {

// Sets or clears environment variables for the life of the guard, then restores them.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, old] : saved_) {
            if (old) qputenv(name.constData(), *old);
            else qunsetenv(name.constData());
        }
    }
    void set(const QByteArray& name, const QByteArray& value) {
        remember(name);
        qputenv(name.constData(), value);
    }
    void unset(const QByteArray& name) {
        remember(name);
        qunsetenv(name.constData());
    }

private:
    void remember(const QByteArray& name) {
        if (saved_.count(name)) return;
        saved_[name] = qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt;
    }
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// A keychain service name no other test uses, so that tests never see each other's items.
inline QString uniqueService() {
    return QStringLiteral("org.orvexnote.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Collects every Qt message (qDebug, qWarning, ...) logged while it lives.
class MessageCapture {
public:
    MessageCapture() {
        instance() = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    QStringList messages() const {
        QMutexLocker lock(&mutex_);
        return messages_;
    }

private:
    static MessageCapture*& instance() {
        static MessageCapture* p = nullptr;
        return p;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (MessageCapture* self = instance()) {
            QMutexLocker lock(&self->mutex_);
            self->messages_ << message;
        }
    }
    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList messages_;
};

// Every regular file below `dir` whose bytes contain `needle`.
inline QStringList filesContaining(const QString& dir, const QByteArray& needle) {
    QStringList found;
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        if (e.isSymLink()) continue;
        if (e.isDir()) {
            found << filesContaining(e.filePath(), needle);
        } else {
            QFile f(e.filePath());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) found << e.filePath();
        }
    }
    return found;
}

// The test runs inside scripts/with-services.sh (a private session bus with a throwaway
// unlocked keyring). Outside it the tests would reach the user's own keychain.
#define QN_REQUIRE_TEST_KEYRING()                                                                     \
    do {                                                                                              \
        if (qgetenv("QN_IN_SERVICES") != "1") {                                                       \
            GTEST_FAIL() << "keychain tests must run inside scripts/with-services.sh "                \
                            "(a private D-Bus session with a throwaway keyring)";                      \
        }                                                                                             \
    } while (0)

}  // namespace qn::test
