#pragma once

// A host resolver for tests that never asks the system (no traffic off this machine):
// the names of its table resolve to their addresses, every other name to nothing, as an
// unresolvable name does.

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QCoro/QCoroTask>

#include "core/Cancel.h"
#include "ingest/FetchGuard.h"

namespace qn::test {

using HostTable = QMap<QString, QList<QHostAddress>>;

inline QCoro::Task<QList<QHostAddress>> lookUpIn(HostTable table, QString host, CancelToken cancel) {
    cancel.throwIfCancelled();
    QString name = host.toLower();
    if (name.endsWith(u'.')) name.chop(1);
    co_return table.value(name);
}

inline HostResolver tableResolver(HostTable table) {
    return [table](QString host, CancelToken cancel) { return lookUpIn(table, std::move(host), cancel); };
}

// Names the fetch tests use: one that resolves to this machine, one on the public
// internet (never reached: refused or stubbed before any request), YouTube's hosts.
inline HostTable testHosts() {
    const QList<QHostAddress> publicAddress{QHostAddress(QStringLiteral("93.184.216.34"))};
    return HostTable{
        {QStringLiteral("loopback.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
        {QStringLiteral("mixed.test"), {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("::1"))}},
        {QStringLiteral("public.test"), publicAddress},
        {QStringLiteral("www.youtube.com"), publicAddress},
        {QStringLiteral("youtube.com"), publicAddress},
        {QStringLiteral("m.youtube.com"), publicAddress},
        {QStringLiteral("youtu.be"), publicAddress},
        {QStringLiteral("loopback.youtube.com"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
    };
}

// The fetch guard of tests: loopback reachable on `port` only, names from testHosts().
inline FetchGuard testGuard(quint16 port) { return FetchGuard::permittingLoopbackPort(port).withResolver(tableResolver(testHosts())); }

// The real rules with the test resolver.
inline FetchGuard strictTestGuard() { return FetchGuard().withResolver(tableResolver(testHosts())); }

}  // namespace qn::test
