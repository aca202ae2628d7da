# HTML to Markdown over generated articles and hostile pages, beside a one-pass tag stripper.
add_executable(html_to_markdown_bench ${CMAKE_CURRENT_LIST_DIR}/html_to_markdown_bench.cpp)
target_compile_options(html_to_markdown_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(html_to_markdown_bench PRIVATE qn_ingest benchmark::benchmark)
