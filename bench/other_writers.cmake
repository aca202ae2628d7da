# The look for other programs' writes that the central state makes once a second while the
# application is active (AppDatabase::commitCounter, then otherWritersVersion when the
# counter moved), on notebooks of 1,000 and 100,000 cards, beside "PRAGMA data_version" on
# a plain SQLite connection: the look must not cost more on the larger notebook.
#   other_writers_bench               (QN_BENCH_SIZES, e.g. "1000,100000"; QN_BENCH_LOOKS)
add_executable(other_writers_bench ${CMAKE_CURRENT_LIST_DIR}/other_writers_bench.cpp)
target_compile_options(other_writers_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(other_writers_bench PRIVATE qn_store PkgConfig::SQLITE3)
