#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// One tool offered by an external MCP server.
struct MCPToolDefinition {
    QString name;
    QString description;     // empty when the server gave none
    QByteArray inputSchema;  // compact JSON text; "{}" when the server gave none

    friend bool operator==(const MCPToolDefinition&, const MCPToolDefinition&) = default;
};

}  // namespace qn
