# How long the desktop program takes to end after SIGTERM while a photo's write waits for
# another program's lock (a sqlite3 shell holding the notebook): with its window's thread
# free, busy from just before the signal for 5 s and for 15 s, and stuck for good (the
# signal's watchdog), beside an end with nothing to write. Run by hand on a release build:
#   cmake --build build-bench --target end_bench end_app
#   build-bench/bench/end_bench build-bench/end_app
# (QN_BENCH_RUNS sets the runs of each case, 1 by default). Passes when every end is
# within its bound: 25 s after the signal, the watchdog's 35 s.
add_executable(end_app ${CMAKE_CURRENT_LIST_DIR}/end_app.cpp)
target_compile_options(end_app PRIVATE ${QN_WARNINGS})
target_link_libraries(end_app PRIVATE Qt6::Widgets qn_ui qn_app)
set_target_properties(end_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(end_app qn-pdf qn-sphinx qn-pulse)

add_executable(end_bench ${CMAKE_CURRENT_LIST_DIR}/end_bench.cpp)
target_compile_options(end_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(end_bench PRIVATE Qt6::Core)
