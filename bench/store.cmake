# The card database beside the same statements run directly through the SQLite C API.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_compile_options(store_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(store_bench PRIVATE qn_store benchmark::benchmark)
