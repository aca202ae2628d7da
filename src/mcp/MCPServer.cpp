#include "mcp/MCPServer.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <exception>

#include "core/Error.h"
#include "core/StrictJson.h"

namespace qn {

namespace {

QJsonObject argumentsFrom(const QByteArray& argsJSON) {
    QJsonParseError error{};
    // A raw U+FEFF that starts a text would be dropped by the parser.
    const QJsonDocument doc = QJsonDocument::fromJson(withEscapedByteOrderMarks(argsJSON), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    return doc.object();
}

QString genericFailure(const QString& toolName) {
    return QStringLiteral("The tool %1 failed with an unknown error.").arg(toolName);
}

}  // namespace

void MCPServer::registerTool(MCPServerTool tool) {
    const auto it = indexByName_.constFind(tool.name);
    if (it != indexByName_.constEnd()) {
        tools_[*it] = std::move(tool);
        return;
    }
    indexByName_.insert(tool.name, tools_.size());
    tools_.append(std::move(tool));
}

QCoro::Task<MCPToolResult> MCPServer::dispatch(QString toolName, QByteArray argsJSON) const {
    // Everything the call needs is copied out before the first suspension, so the
    // registry may go away while the handler runs.
    const auto it = indexByName_.constFind(toolName);
    if (it == indexByName_.constEnd()) {
        co_return MCPToolResult{QStringLiteral("Unknown tool: ") + toolName, true};
    }
    const MCPToolHandler handler = tools_.at(*it).handler;
    if (!handler) co_return MCPToolResult{genericFailure(toolName), true};

    QJsonObject args = argumentsFrom(argsJSON);
    try {
        QString text = co_await handler(std::move(args));
        co_return MCPToolResult{std::move(text), false};
    } catch (const Error& e) {
        co_return MCPToolResult{e.message(), true};
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        co_return MCPToolResult{what.isEmpty() ? genericFailure(toolName) : what, true};
    } catch (...) {
        co_return MCPToolResult{genericFailure(toolName), true};
    }
}

}  // namespace qn
