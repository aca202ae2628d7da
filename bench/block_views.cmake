# The ANSI parser on 4 MB of coloured output beside one regular-expression scan of the same
# text, and a collapsed transcript row's work on a 1 MB text beside a 600-character one.
add_executable(block_views_bench ${CMAKE_CURRENT_LIST_DIR}/block_views_bench.cpp)
target_compile_options(block_views_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(block_views_bench PRIVATE qn_ui Qt6::Widgets benchmark::benchmark)
