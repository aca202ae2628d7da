# The card editor: opening a card of 1000 text blocks to its first paint beside one plain
# QTextEdit holding the same texts, and a keystroke in a 100 KB text block to its
# highlighted repaint beside a QTextEdit with a stock per-paragraph QSyntaxHighlighter
# running the same patterns. Runs on the offscreen platform:
#   editor_bench                       (QN_BENCH_BLOCKS changes the 1000 blocks)
add_executable(editor_bench ${CMAKE_CURRENT_LIST_DIR}/editor_bench.cpp)
target_include_directories(editor_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(editor_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(editor_bench PRIVATE qn_ui Qt6::Widgets benchmark::benchmark)
