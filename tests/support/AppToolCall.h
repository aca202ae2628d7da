#pragma once

// A call of the program's own tool server (the agent's tools) over a store's notebook, on
// a thread of its own with its own event loop, as the agent's calls run; the caller's
// event loop runs meanwhile (the writes reach the store as they do in the program).

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <thread>

#include "app/store/AppStore.h"
#include "app/toolserver/AppMCPServer.h"
#include "mcp/MCPServer.h"
#include "support/AwaitTask.h"
#include "support/StoreDatabase.h"

namespace qn::test {

// Returns the tool's text.
inline QString callAppTool(AppStore& store, const QString& tool, const QJsonObject& args) {
    std::atomic<bool> done{false};
    QString reply;
    const AppMCPCallbacks callbacks = store.toolServerCallbacks();
    const QByteArray json = QJsonDocument(args).toJson(QJsonDocument::Compact);
    std::thread agent([&] {
        MCPServer server = AppMCPServer::build(test::storeDb(store), store.spellTierStore(), callbacks);
        reply = awaitTask(server.dispatch(tool, json)).content;
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    agent.join();
    // The write's announcement (queued to the main thread) is heard before the caller goes on.
    QCoreApplication::processEvents();
    return reply;
}

}  // namespace qn::test
