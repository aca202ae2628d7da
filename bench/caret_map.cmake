# Where the caret goes when another writer rewrites a block of megabytes, beside a copy of
# the new text.
add_executable(caret_map_bench ${CMAKE_CURRENT_LIST_DIR}/caret_map_bench.cpp)
target_compile_options(caret_map_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(caret_map_bench PRIVATE qn_app_editor Qt6::Core benchmark::benchmark)
