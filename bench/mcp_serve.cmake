# The headless MCP server beside the npm memory server: the same sequence of tool calls
# over standard input and output, compared by calls per second, time to the first reply
# and peak memory. Run by hand on a release build:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=ON
#   cmake --build build-bench --target bench_mcp_serve
# (QN_BENCH_CALLS sets the number of calls of each kind, 2000 by default.)
find_program(QN_BENCH_NODE node)
if(QN_BENCH_NODE)
  add_custom_target(bench_mcp_serve
    COMMAND ${QN_BENCH_NODE} ${CMAKE_CURRENT_LIST_DIR}/mcp_serve_bench.cjs $<TARGET_FILE:orvex-note> ${QN_NPM_DIR}
    DEPENDS orvex-note
    USES_TERMINAL
    COMMENT "orvex-note --mcp-serve beside @modelcontextprotocol/server-memory")
endif()
