# Other programs' writes on notebooks of 1,000 and 100,000 cards: the look that the central
# state makes once a second while the application is active (AppDatabase::commitCounter,
# then otherWritersVersion when the counter moved) beside "PRAGMA data_version" on a plain
# SQLite connection; and one write of another program followed by the central state and the
# sidebar's model (main-thread time, the longest stall, a keystroke's save and memory)
# beside a look that finds nothing: neither may cost more on the larger notebook.
#   other_writers_bench               (QN_BENCH_SIZES, e.g. "1000,100000"; QN_BENCH_LOOKS,
#                                      QN_BENCH_FOLLOWS; QT_QPA_PLATFORM=offscreen)
add_executable(other_writers_bench ${CMAKE_CURRENT_LIST_DIR}/other_writers_bench.cpp)
target_include_directories(other_writers_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(other_writers_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(other_writers_bench PRIVATE qn_ui qn_app qn_store PkgConfig::SQLITE3)
