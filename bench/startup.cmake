# Start of the desktop application to its first painted main window, beside a minimal
# Qt Widgets program doing the same, median of 10 starts each, under one X server. Run
# by hand on a release build (it starts its own Xvfb):
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=ON
#   cmake --build build-bench --target bench_startup
# (QN_BENCH_CARDS sets the notebook's size, 1000 by default; QN_BENCH_STARTS the starts.)
# The application measured is startup_app: orvex-note's desktop mode with the benchmark's
# probe (startup_probe.h), built beside orvex-note so that it finds the same modules.
add_executable(startup_app ${CMAKE_CURRENT_LIST_DIR}/startup_app.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp
               ${CMAKE_CURRENT_LIST_DIR}/startup_probe.h)
target_compile_options(startup_app PRIVATE ${QN_WARNINGS})
target_link_libraries(startup_app PRIVATE Qt6::Widgets qn_ui qn_app)
set_target_properties(startup_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(startup_app qn-pdf qn-sphinx qn-pulse)

add_executable(startup_baseline ${CMAKE_CURRENT_LIST_DIR}/startup_baseline.cpp)
target_compile_options(startup_baseline PRIVATE ${QN_WARNINGS})
target_link_libraries(startup_baseline PRIVATE Qt6::Widgets)

add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_compile_options(startup_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(startup_bench PRIVATE qn_store qn_blocks qn_core Qt6::Core)

find_program(QN_BENCH_XVFB_RUN xvfb-run)
if(QN_BENCH_XVFB_RUN)
  add_custom_target(bench_startup
    COMMAND ${QN_BENCH_XVFB_RUN} -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset"
            $<TARGET_FILE:startup_bench> $<TARGET_FILE:startup_app> $<TARGET_FILE:startup_baseline>
    DEPENDS startup_app startup_baseline startup_bench
    USES_TERMINAL
    COMMENT "orvex-note (startup_app) start to first paint beside a minimal Qt Widgets window")
endif()
