#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "mcp/MCPServerTool.h"

namespace qn {

// Writes the system-prompt section that teaches a model the inline action tags, and
// maps between dotted tool names and underscore tag names. Pure functions.
class InlineDSLPromptBuilder {
public:
    // A fixed preamble, then one signature line per tool (sorted by name), each followed
    // by a worked example when its dotted name is in `exampleTools`, then a closing line
    // on error results. A schema that cannot be read counts as having no parameters.
    static QString buildPrompt(const QList<MCPServerTool>& tools, const QSet<QString>& exampleTools = {});

    // "card.append_text" -> "card_append_text" (every "." becomes "_").
    static QString qnTagName(const QString& toolName);
    // "card_append_text" -> "card.append_text" (the first "_" becomes "."); a name
    // without "_" is returned unchanged.
    static QString toolName(const QString& qnTagName);
};

}  // namespace qn
