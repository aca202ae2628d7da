# Server-sent event decoding through the streaming line reader, beside a plain line split.
add_executable(sse_bench ${CMAKE_CURRENT_LIST_DIR}/sse_bench.cpp)
target_compile_options(sse_bench PRIVATE ${QN_WARNINGS})
target_compile_definitions(sse_bench PRIVATE QN_SSE_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/agent/data/anthropic")
target_link_libraries(sse_bench PRIVATE qn_agent benchmark::benchmark)
