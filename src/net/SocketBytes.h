#pragma once

#include <QHostAddress>
#include <QtGlobal>
#include <optional>

namespace qn {

// Bytes the program has read from a connected TCP socket: everything the peer sent and
// the kernel handed over (TLS records, HTTP/2 frames, padding, control frames; not
// what still waits in the socket's receive queue). Nothing when the system does not say.
std::optional<qint64> bytesReadFrom(int fd);

// Whether `fd` is a socket bound to `address` and `port` on this side.
bool socketIsAt(int fd, const QHostAddress& address, int port);

}  // namespace qn
