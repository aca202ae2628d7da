# A card of one 2 MB Markdown text block: the longest main-thread stall (the longest time
# the event loop does not get control) of opening it, a keystroke in its middle, a code
# fence typed at its top, a 1 MB paste and removing that paste's duplicates, a key at the
# start and Ctrl+End with a key while the text still goes in (medians of alternating
# runs), each beside a plain QTextEdit holding the same text and taking the same input. Runs on the offscreen
# platform:
#   large_card_bench                   (QN_BENCH_MB changes the 2 MB, QN_BENCH_SETTLE the
#                                      700 ms the editor must stay idle after each input)
add_executable(large_card_bench ${CMAKE_CURRENT_LIST_DIR}/large_card_bench.cpp)
target_include_directories(large_card_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(large_card_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(large_card_bench PRIVATE qn_ui Qt6::Widgets Qt6::Test)
