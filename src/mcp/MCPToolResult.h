#pragma once

#include <QString>

namespace qn {

// The outcome of one tool call, in-app or external: the text the model reads, and
// whether it describes a failure.
struct MCPToolResult {
    QString content;
    bool isError = false;

    friend bool operator==(const MCPToolResult&, const MCPToolResult&) = default;
};

}  // namespace qn
