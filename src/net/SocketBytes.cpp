/*
 * Asks the Linux kernel about a socket the caller owns: how many bytes the program has taken from
 * it, and which local address and port it is bound to. Both functions only query the descriptor
 * and keep no state. A failed system call gives nullopt or false.
 */
#include "net/SocketBytes.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace qn {

std::optional<qint64> bytesReadFrom(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // The kernel writes back how much of the struct it filled. If that ends before
    // tcpi_bytes_received, the field would still hold its initial zero and look like a real count.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    // Received first, then what waits unread: bytes that arrive between the two are
    // counted as not read yet.
    int waiting = 0;
    if (::ioctl(fd, SIOCINQ, &waiting) != 0) return std::nullopt;
    // With 5000 bytes received and 1200 still queued, the program has read 3800.
    return qint64(info.tcpi_bytes_received) - qint64(waiting);
}

bool socketIsAt(int fd, const QHostAddress& address, int port) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
    int localPort = 0;
    if (local.ss_family == AF_INET)
        localPort = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
    else if (local.ss_family == AF_INET6)
        localPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    else
        return false;
    // Port and address must both match; a socket of another family has already returned false.
    return localPort == port && QHostAddress(reinterpret_cast<const sockaddr*>(&local)) == address;
}

}  // namespace qn
