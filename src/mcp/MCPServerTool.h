#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>

namespace qn {

// A tool's handler: takes the call's arguments as a JSON object and returns the result
// text, or throws (MCPError::transportError with its own text for a missing argument).
// It runs inside the dispatching caller's coroutine, on the caller's thread, so it must
// reach shared state only through thread-safe means.
using MCPToolHandler = std::function<QCoro::Task<QString>(QJsonObject args)>;

// One tool of the in-process registry.
struct MCPServerTool {
    QString name;                // the registry key, compared exactly ("card.read")
    QString description;         // offered to the model
    QByteArray inputSchemaJSON;  // UTF-8 JSON text of a JSON Schema object
    MCPToolHandler handler;
};

}  // namespace qn
