# The headless MCP server's line handling: one line in, the reply checked to be valid
# JSON-RPC (or nothing). The registry holds one echo tool.
qn_fuzz(fuzz_mcp_serve_line
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mcp_serve_line.cpp
          ${PROJECT_SOURCE_DIR}/src/app/headless/HeadlessReply.cpp
          ${PROJECT_SOURCE_DIR}/src/core/StrictJson.cpp
          ${PROJECT_SOURCE_DIR}/src/core/Error.cpp
          ${PROJECT_SOURCE_DIR}/src/mcp/MCPServer.cpp
  DEPS Qt6::Core QCoro6::Core)
target_include_directories(fuzz_mcp_serve_line PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(fuzz_mcp_serve_line PRIVATE QT_NO_KEYWORDS)
# clang 14 cannot build coroutines with coverage and UBSan together ("Cannot represent a
# difference across sections"): this target keeps coverage and AddressSanitizer.
target_compile_options(fuzz_mcp_serve_line PRIVATE -fno-sanitize=undefined)
target_link_options(fuzz_mcp_serve_line PRIVATE -fno-sanitize=undefined)

# The external servers' message splitter: the same output cut into reads of any size
# gives the same objects as read whole, each from "{" to its matching "}", and nothing
# inside a text given up for its depth.
qn_fuzz(fuzz_mcp_framer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mcp_framer.cpp
          ${PROJECT_SOURCE_DIR}/src/mcp/JsonObjectCheck.cpp
          ${PROJECT_SOURCE_DIR}/src/mcp/JsonObjectFramer.cpp
          ${PROJECT_SOURCE_DIR}/src/mcp/JsonRpc.cpp
          ${PROJECT_SOURCE_DIR}/src/mcp/MCPError.cpp
          ${PROJECT_SOURCE_DIR}/src/core/Error.cpp
  DEPS Qt6::Core)
target_include_directories(fuzz_mcp_framer PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(fuzz_mcp_framer PRIVATE QT_NO_KEYWORDS)
