#pragma once

#include <QList>
#include <QString>

#include "agent/tags/DSLAction.h"

namespace qn {

// Finds the inline actions ("qn:" elements) in model text. Never fails: anything that
// is not a well-formed action stays prose. Runs in time linear in the text, whatever
// the text holds (unclosed tags, stray quotes, nested CDATA, megabytes of it). Pure;
// callable from any thread.
class InlineDSLParser {
public:
    // The actions in text order; their ranges never overlap.
    static QList<DSLAction> parse(const QString& text);
};

}  // namespace qn
