#include "net/HostLookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QMetaObject>
#include <QObject>
#include <QUrl>
#include <mutex>
#include <system_error>
#include <thread>

namespace qn {

// Where the worker hands its answer: the receiver on the asking thread while someone
// waits for it, null once the lookup is abandoned. The lock keeps the receiver alive
// while the answer is posted to it.
struct HostLookup::Mailbox {
    std::mutex mutex;
    QObject* receiver = nullptr;
};

namespace {

QList<QHostAddress> resolve(const QByteArray& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    QList<QHostAddress> addresses;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        const QHostAddress address(a->ai_addr);
        if (!address.isNull() && !addresses.contains(address)) addresses.append(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace

HostLookup::HostLookup(const QString& host, Done done)
    : mailbox_(std::make_shared<Mailbox>()), receiver_(std::make_unique<QObject>()), done_(std::move(done)) {
    mailbox_->receiver = receiver_.get();
    const QByteArray name = QUrl::toAce(host);
    auto work = [mailbox = mailbox_, name, self = this] {
        QList<QHostAddress> addresses = name.isEmpty() ? QList<QHostAddress>() : resolve(name);
        const std::lock_guard lock(mailbox->mutex);
        if (!mailbox->receiver) return;
        // Runs only while the receiver lives, that is while `self` does.
        QMetaObject::invokeMethod(
            mailbox->receiver, [self, addresses = std::move(addresses)] { self->done_(addresses); },
            Qt::QueuedConnection);
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the name is not resolved.
        QMetaObject::invokeMethod(
            receiver_.get(), [this] { done_({}); }, Qt::QueuedConnection);
    }
}

HostLookup::~HostLookup() {
    {
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->receiver = nullptr;
    }
    receiver_.reset();  // drops an answer posted and not yet handed on
}

}  // namespace qn
