#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "ingest/FetchGuard.h"
#include "ingest/ResponseMeter.h"
#include "ingest/URLPolicy.h"

namespace qn {

// A proxy on 127.0.0.1 (a port of its own, open while the object lives) through which a
// fetch or a child process makes every connection, spoken as SOCKS5 (CONNECT, with the
// proxy's secret as user name and password, RFC 1929) or as an HTTP CONNECT request
// (with the secret as "Proxy-Authorization: Basic"): a client without the secret gets
// no tunnel (SOCKS5: no acceptable method or a failed authentication; HTTP: 407). For
// each CONNECT, the target
// name is looked up once through the guard's resolver, every address it names must pass
// the guard on the target port, and the connection goes to a checked address. A
// refused or unresolvable target gets the SOCKS refusal and is remembered, so the caller
// can report it as the guard's own refusal. Nothing but tunnels is served (no
// forwarded HTTP requests); bytes are relayed with bounded buffers in both directions (the reading side
// waits while the other has a buffer's worth unwritten), and what a server sends passes a
// ResponseMeter first: heads, chunk framing and bodies are bounded on the wire, and a
// server that passes a bound has its connection ended at once, on both sides.
//
// Other local programs can connect too, but get no tunnel, and cannot keep the fetch's
// own connections out: a client has 5 seconds to send its request, and while 64
// connections wait for theirs the oldest ends when another comes. The secret is a fresh
// random one per proxy, handed out only by url().
//
// Lives on the thread that made it, whose event loop does its work.
class GuardedProxy {
public:
    // Throws qn::Error when no loopback port can be opened. `maxAnswerBytes`: the body
    // bytes one response may send on the wire (ResponseMeter); negative: unbounded.
    explicit GuardedProxy(FetchGuard guard, qint64 maxAnswerBytes = -1);
    ~GuardedProxy();
    GuardedProxy(const GuardedProxy&) = delete;
    GuardedProxy& operator=(const GuardedProxy&) = delete;

    quint16 port() const;
    // "http://<user>:<secret>@127.0.0.1:<port>", for programs that take a proxy address:
    // they ask for tunnels by name (HTTP CONNECT with the secret), and the proxy
    // resolves it. Hand it to a child in its environment, never on its command line
    // (which every local user can read).
    QString url() const;

    // The first target the guard refused, or nothing.
    std::optional<URLPolicy::Reason> refusal() const;
    // The first target name that could not be resolved, or nothing.
    std::optional<QString> unresolvedHost() const;
    // The first bound a server's answer passed, or nothing.
    std::optional<ResponseMeter::Overrun> overrun() const;

    // Bytes each direction of one connection holds at most.
    static constexpr qint64 kRelayBufferBytes = 64 * 1024;

private:
    class Server;
    std::unique_ptr<Server> server_;
};

}  // namespace qn
