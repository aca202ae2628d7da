# The card editor's save of one keystroke on a card of 1000 text blocks: the main
# thread's CPU time per save now (the write on a worker thread, the written record
# applied) beside the former path (write, card-list reload and read-back of the whole card,
# all on the main thread), each as a ratio to one UPDATE of the card's body through a
# plain SQLite connection. Rounds alternate; medians are printed:
#   card_save_bench                    (QN_BENCH_BLOCKS, QN_BENCH_SAVES, QN_BENCH_ROUNDS)
add_executable(card_save_bench ${CMAKE_CURRENT_LIST_DIR}/card_save_bench.cpp)
target_include_directories(card_save_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(card_save_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(card_save_bench PRIVATE qn_app PkgConfig::SQLITE3)
