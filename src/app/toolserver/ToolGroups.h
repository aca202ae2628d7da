#pragma once

// The tool groups of the in-app tool server, each registering its tools in their fixed
// order. build() calls them one after the other.

#include "app/toolserver/ToolSupport.h"
#include "mcp/MCPServer.h"

namespace qn::tools {

void registerCardTools(MCPServer& server, const Context& ctx);      // card.*
void registerFolderTools(MCPServer& server, const Context& ctx);    // folder.*
void registerNotebookTools(MCPServer& server, const Context& ctx);  // notebook.*
void registerSpellTierTools(MCPServer& server, const Context& ctx); // spell.*
void registerThreadTools(MCPServer& server, const Context& ctx);    // thread.*
void registerAppTools(MCPServer& server, const Context& ctx);       // app.*
void registerYouTubeTools(MCPServer& server, const Context& ctx);  // youtube.*
void registerLogTools(MCPServer& server, const Context& ctx);      // log.deduplicate
void registerImageTools(MCPServer& server, const Context& ctx);    // image.addFromURL
void registerMapTools(MCPServer& server, const Context& ctx);      // map.*
void registerWeatherTools(MCPServer& server, const Context& ctx);  // weather.radar_snapshot
void registerSearchTools(MCPServer& server, const Context& ctx);    // web.search, x.search_posts, grok.*

}  // namespace qn::tools
