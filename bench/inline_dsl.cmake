# The inline action tag parser over the tests' hostile texts at two sizes, beside one
# regular-expression scan of the same text.
add_executable(inline_dsl_bench ${CMAKE_CURRENT_LIST_DIR}/inline_dsl_bench.cpp)
target_compile_options(inline_dsl_bench PRIVATE ${QN_WARNINGS})
target_include_directories(inline_dsl_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(inline_dsl_bench PRIVATE qn_agent Qt6::Core benchmark::benchmark)
