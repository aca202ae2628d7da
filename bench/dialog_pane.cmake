# The dialog pane beside a QPlainTextEdit showing the same text, in one run on the
# offscreen platform: a 2,000-message conversation to its first paint (with the growth
# of the resident set), and a 200 KB reply streamed in 20-character pieces (main-thread
# time per piece: the runner's update, the pane's and the repaint), and a sent prompt of
# 1 MB (one word, one line of words, lines) shown in its conversation row to its first
# paint, against the selectable label such a row used. Run by hand:
#   cmake --build build-bench --target dialog_pane_bench && build-bench/bench/dialog_pane_bench
# (QN_BENCH_MESSAGES, QN_BENCH_REPLY_KB and QN_BENCH_PROMPT_KB change the sizes.)
if(TARGET qn_ui)
  add_executable(dialog_pane_bench ${CMAKE_CURRENT_LIST_DIR}/dialog_pane_bench.cpp)
  target_include_directories(dialog_pane_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(dialog_pane_bench PRIVATE ${QN_WARNINGS})
  target_link_libraries(dialog_pane_bench PRIVATE qn_ui qn_app qn_store qn_core Qt6::Widgets QCoro6::Core)
endif()
