#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include "mcp/MCPServerTool.h"
#include "mcp/MCPToolResult.h"

namespace qn {

// The in-process tool registry: named tools with a description, an input schema and a
// handler. A value type: copies share the handlers. It is filled right after it is made
// and only read afterwards, so concurrent dispatches (on one registry or on copies)
// need no lock as long as nobody registers while they run.
class MCPServer {
public:
    // Stores the tool under its name. A tool already registered under that name is
    // replaced and keeps its place in the list.
    void registerTool(MCPServerTool tool);

    // Every registered tool once, in the order the names were first registered.
    QList<MCPServerTool> registeredTools() const { return tools_; }

    // Runs the named tool's handler inside the caller's coroutine. Never throws: an
    // unknown name, a tool without a handler and a handler that throws (whatever it
    // throws, synchronously or after suspending) all come back as a result with
    // isError set. Arguments that are not a JSON object reach the handler as an empty
    // object; they are not checked against the tool's schema.
    QCoro::Task<MCPToolResult> dispatch(QString toolName, QByteArray argsJSON) const;

private:
    QList<MCPServerTool> tools_;
    QHash<QString, qsizetype> indexByName_;
};

}  // namespace qn
