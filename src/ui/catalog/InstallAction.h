#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "config/McpServerList.h"

namespace qn::ui {

// What a server sheet calls with the record it made ("Install" or "Save"). The Servers
// tab answers nothing when it took the server (the sheet then closes), or the text
// that says why it refused it ("A server named "<name>" is already installed."), which
// the sheet shows while it stays open.
using InstallAction = std::function<std::optional<QString>(const MCPServerConfig& server)>;

}  // namespace qn::ui
