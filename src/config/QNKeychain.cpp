#include "config/QNKeychain.h"

#include <QStringDecoder>
#include <atomic>
#include <functional>
#include <vector>
#include <qt6keychain/keychain.h>

#include "config/KeychainAccounts.h"
#include "config/KeychainThread.h"
#include "config/SecretServiceLock.h"

namespace qn {
namespace {

using config_detail::KeychainJobResult;
using config_detail::KeychainThread;

std::atomic<long long> g_timeoutMs{30000};

const QString kSecretService = QStringLiteral("Secret Service (org.freedesktop.secrets)");

QString seconds(std::chrono::milliseconds t) {
    return t.count() % 1000 == 0 ? QString::number(t.count() / 1000) + QStringLiteral(" s")
                                 : QString::number(t.count()) + QStringLiteral(" ms");
}

// The words for a failed job. `secret` is the value being written, if any: should a
// backend ever echo it in its message, it is blanked out.
QString reason(const KeychainJobResult& r, const QString& secret = {}) {
    QString detail = r.errorString;
    if (!secret.isEmpty()) detail.replace(secret, QStringLiteral("…"));
    switch (r.status) {
    case QNKeychain::statusTimedOut:
        return QStringLiteral("the %1 did not answer within %2").arg(kSecretService, seconds(QNKeychain::timeout()));
    case QNKeychain::statusNotRunnable:
        return QStringLiteral("the keychain cannot be used here: %1").arg(detail);
    case QKeychain::NoBackendAvailable:
        return QStringLiteral("no %1 is available on the session bus (%2)").arg(kSecretService, detail);
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return QStringLiteral("the %1 refused access (%2)").arg(kSecretService, detail);
    default:
        break;
    }
    // QtKeychain reports a missing service or bus only as "other error" with D-Bus's
    // own words; say plainly what is missing.
    static const char* const kMissing[] = {"was not provided by any", "ServiceUnknown", "Could not connect",
                                           "Cannot autolaunch", "Cannot spawn a message bus"};
    for (const char* marker : kMissing) {
        if (detail.contains(QLatin1String(marker))) {
            return QStringLiteral("no %1 is running on the session bus (%2)").arg(kSecretService, detail);
        }
    }
    return QStringLiteral("the %1 failed: %2").arg(kSecretService, detail.isEmpty() ? QStringLiteral("unknown error") : detail);
}

QNKeychain::Error lockedError(const QString& what) {
    return QNKeychain::Error(QNKeychain::statusLocked,
                             QStringLiteral("%1: the keychain is locked (the %2 did not unlock it)").arg(what, kSecretService));
}

QString itemText(const QString& verb, const QString& account, const QString& service) {
    return QStringLiteral("Could not %1 the keychain item \"%2\" of %3").arg(verb, account, service);
}

}  // namespace

QNKeychain::Error QNKeychain::Error::ofRead(int status, const QString& account, const QString& service,
                                            const QString& why) {
    Error error(status, itemText(QStringLiteral("read"), account, service) + QStringLiteral(": ") + why);
    error.service_ = service;
    error.why_ = why;
    return error;
}

QNKeychain::Error QNKeychain::Error::ofItem(const QString& account) const {
    return service_.isEmpty() ? *this : ofRead(status_, account, service_, why_);
}

namespace {

// Makes (on the keychain thread) a QtKeychain job of type `JobT` for (service, account);
// `setUp` (if any) fills in the rest of the job there.
template <typename JobT>
std::function<QKeychain::Job*()> itemJob(const QString& service, const QString& account,
                                         std::function<void(JobT*)> setUp = {}) {
    return [service, account, setUp = std::move(setUp)]() -> QKeychain::Job* {
        auto* job = new JobT(service);
        job->setKey(account);
        if (setUp) setUp(job);
        return job;
    };
}

// Runs one such job and waits for it.
template <typename JobT>
KeychainJobResult runItemJob(const QString& service, const QString& account,
                             std::function<void(JobT*)> setUp = {}) {
    return KeychainThread::run(itemJob<JobT>(service, account, std::move(setUp)), QNKeychain::timeout());
}

}  // namespace

void QNKeychain::setTimeout(std::chrono::milliseconds timeout) { g_timeoutMs = std::max<long long>(1, timeout.count()); }

std::chrono::milliseconds QNKeychain::timeout() { return std::chrono::milliseconds(g_timeoutMs.load()); }

std::optional<QString> QNKeychain::read(const QString& service, const QString& account) {
    return readMany(service, {account}).value(account);
}

QMap<QString, std::optional<QString>> QNKeychain::readMany(const QString& service, const QStringList& accounts) {
    std::vector<std::function<QKeychain::Job*()>> makeJobs;
    makeJobs.reserve(accounts.size());
    for (const QString& account : accounts) makeJobs.push_back(itemJob<QKeychain::ReadPasswordJob>(service, account));
    const std::vector<KeychainJobResult> results = KeychainThread::runAll(std::move(makeJobs), timeout());

    QMap<QString, std::optional<QString>> values;
    std::optional<bool> locked;  // asked once, at the first item that came back "not found"
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QString& account = accounts[i];
        const KeychainJobResult& r = results[static_cast<size_t>(i)];
        if (r.status == QKeychain::NoError) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = utf8.decode(r.data);
            values[account] = utf8.hasError() ? std::nullopt : std::optional<QString>(std::move(text));
        } else if (r.status == QKeychain::EntryNotFound) {
            // A lookup in a locked keyring whose unlock prompt was dismissed (or could not
            // be shown) also comes back "not found"; that must not pass for a missing item.
            // Asked on the keychain thread: a bus that is slow to answer must not hold this
            // thread (a pool thread the application drains as it exits) for the time-out.
            if (!locked) {
                const std::chrono::milliseconds limit = timeout();
                locked = KeychainThread::ask(
                             [limit] { return config_detail::secretServiceDefaultCollectionLocked(limit); }, limit)
                             .value_or(false);
            }
            if (*locked) {
                throw Error::ofRead(
                    statusLocked, account, service,
                    QStringLiteral("the keychain is locked (the %1 did not unlock it)").arg(kSecretService));
            }
            values[account] = std::nullopt;
        } else {
            throw Error::ofRead(r.status, account, service, reason(r));
        }
    }
    return values;
}

void QNKeychain::write(const QString& service, const QString& account, const QString& value) {
    const KeychainJobResult r = runItemJob<QKeychain::WritePasswordJob>(
        service, account, [value](QKeychain::WritePasswordJob* job) { job->setTextData(value); });
    if (r.status != QKeychain::NoError) {
        throw Error(r.status, itemText(QStringLiteral("store"), account, service) + QStringLiteral(": ") + reason(r, value));
    }
}

void QNKeychain::deleteItem(const QString& service, const QString& account) {
    const KeychainJobResult r = runItemJob<QKeychain::DeletePasswordJob>(service, account);
    if (r.status != QKeychain::NoError && r.status != QKeychain::EntryNotFound) {
        throw Error(r.status, itemText(QStringLiteral("delete"), account, service) + QStringLiteral(": ") + reason(r));
    }
    // A removal in a locked keyring whose unlock prompt was dismissed reports success
    // without removing anything.
    if (config_detail::secretServiceDefaultCollectionLocked(timeout())) {
        throw lockedError(itemText(QStringLiteral("delete"), account, service));
    }
}

void QNKeychain::deleteAll(const QString& service) {
    for (const QString& account : config_detail::kCredsAccounts) deleteItem(service, account);
    for (const QString& account : config_detail::kS3Accounts) deleteItem(service, account);
}

}  // namespace qn
