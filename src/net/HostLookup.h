#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QObject;

namespace qn {

// Looks a host name up with the system's resolver on a thread of its own, which the
// caller never waits for: a name server that does not answer holds that thread alone,
// for as long as the resolver's own time-outs say. The addresses (none: the name is
// unknown or the lookup failed) are handed to `done` on the thread that made the
// object, from its event loop. Destroying the object abandons the lookup: its answer is
// dropped when it comes.
class HostLookup {
public:
    using Done = std::function<void(QList<QHostAddress> addresses)>;
    HostLookup(const QString& host, Done done);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    struct Mailbox;

private:
    std::shared_ptr<Mailbox> mailbox_;
    std::unique_ptr<QObject> receiver_;
    Done done_;
};

}  // namespace qn
