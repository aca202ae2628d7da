/*
 * Carries a parsed action from its tag name to a tool call and back to text. The name is resolved
 * against the registered tools, attributes and child elements are merged into one JSON object, and
 * the server's reply or the message of a caught exception ends up in the same result type.
 * actionResultXML then renders that result, so a caller tells success from failure by isError and
 * not by catching.
 */
#include "agent/tags/InlineDSLDispatcher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <exception>
#include <optional>

#include "agent/tags/InlineDSLPromptBuilder.h"
#include "core/Error.h"

namespace qn {

namespace {

// The registered tool an action's tag name stands for: the name with its first "_" made
// a "." when that is registered, else the first tool (in the registry's order) whose
// name with every "." made "_" equals the tag name.
std::optional<QString> resolveToolName(const QString& actionName, const MCPServer& server) {
    const QList<MCPServerTool> tools = server.registeredTools();
    // An underscore in a tag may stand for a dot or for itself, so one guess is not enough.
    // "a_b_c" first tries "a.b_c"; if only "a_b.c" is registered, the second loop finds it.
    if (actionName.contains(u'_')) {
        const QString candidate = InlineDSLPromptBuilder::toolName(actionName);
        for (const MCPServerTool& tool : tools) {
            if (tool.name == candidate) return candidate;
        }
    }
    for (const MCPServerTool& tool : tools) {
        if (InlineDSLPromptBuilder::qnTagName(tool.name) == actionName) return tool.name;
    }
    return std::nullopt;
}

// Every value stays a JSON string, even "10" or "true".
QByteArray argumentsJSON(const DSLAction& action) {
    QJsonObject args;
    // allArgs lets a child element replace an attribute of the same name, so each key reaches the
    // tool once.
    const QMap<QString, QString> all = action.allArgs();
    for (auto it = all.cbegin(); it != all.cend(); ++it) args.insert(it.key(), it.value());
    return QJsonDocument(args).toJson(QJsonDocument::Compact);
}

QString escapeErrorText(QString text) {
    // The ampersand must go first: replaced last, it would turn a fresh "&lt;" into "&amp;lt;".
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}

}  // namespace

QString InlineDSLDispatchResult::actionResultXML() const {
    const QString open = QStringLiteral("<qn:action_result for=\"") + actionName + QStringLiteral("\">");
    if (!isError) return open + resultText + QStringLiteral("</qn:action_result>");
    return open + QStringLiteral("<error>") + escapeErrorText(resultText) +
           QStringLiteral("</error></qn:action_result>");
}

QCoro::Task<InlineDSLDispatchResult> InlineDSLDispatcher::dispatch(DSLAction action, MCPServer server) {
    const std::optional<QString> toolName = resolveToolName(action.name, server);
    if (!toolName) {
        QString text = QStringLiteral("Unknown action: ") + action.name +
                       QStringLiteral(". Check the action signature in the system prompt.");
        // Copied, because the result holds the name on its own and also takes over the whole
        // action.
        QString name = action.name;
        co_return InlineDSLDispatchResult{std::move(name), std::move(text), true, std::move(action)};
    }
    MCPToolResult result;
    try {
        result = co_await server.dispatch(*toolName, argumentsJSON(action));
    } catch (const Error& e) {
        // A thrown error is stored as a failed result, so it leaves through the same co_return as
        // a normal reply.
        result = MCPToolResult{e.message(), true};
    } catch (const std::exception& e) {
        result = MCPToolResult{QString::fromUtf8(e.what()), true};
    } catch (...) {
        result = MCPToolResult{QStringLiteral("The action %1 failed with an unknown error.").arg(action.name), true};
    }
    QString name = action.name;
    co_return InlineDSLDispatchResult{std::move(name), std::move(result.content), result.isError, std::move(action)};
}

QCoro::Task<QList<InlineDSLDispatchResult>> InlineDSLDispatcher::dispatchAll(QList<DSLAction> actions,
                                                                          MCPServer server) {
    QList<InlineDSLDispatchResult> results;
    results.reserve(actions.size());
    // The list is this coroutine's own, so its actions can be moved out; server is needed again on
    // the next round and is not.
    for (DSLAction& action : actions) results.append(co_await dispatch(std::move(action), server));
    co_return results;
}

}  // namespace qn
