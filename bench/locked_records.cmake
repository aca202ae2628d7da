# A conversation's record meeting another program's lock on the main thread of a program
# without windows: the longest the event loop stands still during the record's whole wait,
# and how late a call queued as the wait begins (a signal's wake-up) runs, in the prompt
# run (short tries) beside the MCP server (tries as a worker's).
#   locked_records_bench              (QN_BENCH_ROUNDS, default 3)
add_executable(locked_records_bench ${CMAKE_CURRENT_LIST_DIR}/locked_records_bench.cpp)
target_compile_options(locked_records_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(locked_records_bench PRIVATE qn_app qn_store PkgConfig::SQLITE3)
