#pragma once

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include "agent/tags/DSLAction.h"
#include "mcp/MCPServer.h"

namespace qn {

// The outcome of running one inline action.
struct InlineDSLDispatchResult {
    QString actionName;  // the tag name as written ("card_create"), not the tool name
    QString resultText;  // the tool's result text, or the failure text
    bool isError = false;
    DSLAction action;

    // The result as the model reads it on its next turn:
    //   <qn:action_result for="name">text</qn:action_result>
    //   <qn:action_result for="name"><error>escaped text</error></qn:action_result>
    // Only an error text is escaped (&, <, >).
    QString actionResultXML() const;

    friend bool operator==(const InlineDSLDispatchResult&, const InlineDSLDispatchResult&) = default;
};

// Runs parsed inline actions against the in-process tool registry. Never throws: every
// failure becomes an error result. Tools run inside the caller's coroutine.
class InlineDSLDispatcher {
public:
    static QCoro::Task<InlineDSLDispatchResult> dispatch(DSLAction action, MCPServer server);
    // One result per action, in order; each action finishes before the next starts, and
    // a failed action does not stop the rest.
    static QCoro::Task<QList<InlineDSLDispatchResult>> dispatchAll(QList<DSLAction> actions, MCPServer server);
};

}  // namespace qn
