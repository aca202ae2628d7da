# Log de-duplication in both modes beside awk '!seen[$0]++' on the same generated file.
add_executable(log_dedup_bench ${CMAKE_CURRENT_LIST_DIR}/log_dedup_bench.cpp)
target_compile_options(log_dedup_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(log_dedup_bench PRIVATE qn_blocks Qt6::Core benchmark::benchmark)
