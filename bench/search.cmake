# notebook.search, the agent's full-text search tool, from 1,000 to 100,000 cards, beside
# hand-written statements returning the same hits.
#   search_bench                      (QN_BENCH_SIZES, e.g. "1000,10000,100000"; QN_BENCH_RUNS)
add_executable(search_bench ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp)
target_compile_options(search_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(search_bench PRIVATE qn_app_toolserver qn_store)
