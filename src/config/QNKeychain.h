#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "core/Error.h"

namespace qn {

// The only gateway to the system keychain: the freedesktop Secret Service
// (org.freedesktop.secrets) through QtKeychain. One item per (service, account) holds
// the UTF-8 bytes of one text. There is never a plaintext fallback.
//
// Every call is synchronous and may come from any thread except the keychain thread
// itself: the QtKeychain jobs run one at a time on one dedicated thread, and the caller
// waits at most timeout() for each. A QCoreApplication must exist. A call that timed
// out is abandoned, not cancelled: it may still take effect later, and calls made
// before it ends queue behind it (and time out too) until the service answers or the
// bus gives up on it.
class QNKeychain {
public:
    QNKeychain() = delete;

    // Status codes beside QtKeychain's own (QKeychain::Error: 0 no error, 1 entry not
    // found, 2 could not delete, 3 access denied by user, 4 access denied, 5 no backend,
    // 6 not implemented, 7 other error).
    static constexpr int statusTimedOut = -1;     // the service did not answer in time
    static constexpr int statusNotRunnable = -2;  // no application object, or called on the keychain thread
    static constexpr int statusLocked = 4;        // the keychain stayed locked (QtKeychain's "access denied")

    // A failed keychain operation. osStatus() carries the status code; message() says in
    // words which item and what went wrong. Never holds a stored value.
    class Error : public qn::Error {
    public:
        Error(int status, const QString& message) : qn::Error(message), status_(status) {}
        // A read of the item `account` that failed because of `why`.
        static Error ofRead(int status, const QString& account, const QString& service, const QString& why);
        int osStatus() const noexcept { return status_; }
        // Two errors are equal when their status codes are.
        bool operator==(const Error& other) const noexcept { return status_ == other.status_; }
        // The same failed read said of the item `account` of the same service: the items
        // read together (readMany) fail alike when the keychain cannot be asked, and the
        // caller names the one it needed. Itself when it is no failed read.
        Error ofItem(const QString& account) const;

    private:
        int status_;
        QString service_;  // of a failed read (ofRead), empty otherwise
        QString why_;
    };

    // The stored text, or nothing when there is no such item or its bytes are not valid
    // UTF-8. An item holding zero bytes reads as the empty text. Throws Error when the
    // keychain cannot be asked (no Secret Service, locked, timed out): a failure is
    // never mistaken for a missing item.
    static std::optional<QString> read(const QString& service, const QString& account);

    // read() for several accounts of one service at once: the reads are all handed to
    // the keychain thread together and the caller waits at most timeout() for the lot,
    // which spares a round trip per item. Every account is a key of the result, with
    // exactly what read() would return for it. Throws what read() would throw for the
    // first account in `accounts` whose read failed.
    static QMap<QString, std::optional<QString>> readMany(const QString& service, const QStringList& accounts);

    // Stores `value` (the empty text too), replacing any earlier value. Throws Error.
    static void write(const QString& service, const QString& account, const QString& value);

    // Removes the item; a missing item is not an error. Throws Error.
    static void deleteItem(const QString& service, const QString& account);

    // Removes the items of every account this program stores (the credential and S3
    // accounts) under `service`; other services are untouched. The Secret Service
    // interface used here cannot list a service's items, so accounts of no one else's
    // making are left alone. Throws Error at the first failure.
    static void deleteAll(const QString& service);

    // How long a call waits for the keychain (default 30 s). Tests shorten it.
    static void setTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds timeout();
};

}  // namespace qn
