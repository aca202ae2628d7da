# Pastes of 1, 2, 8 and 40 MB into a card's text block and of 1 MB into the prompt field,
# opening cards of those sizes, and a paste and a card of one line without spaces (200 KB,
# 1 MB): for each, the time until the text is in and the longest
# stall of the window's thread, beside a bare QPlainTextEdit taking the same text in the
# same run, with the ratios and the goal (total within 2x, longest stall within 1.5x).
# Runs on the offscreen platform:
#   paste_bench      (QN_BENCH_SIZES="1 2 8 40" changes the card sizes in MB)
if(TARGET qn_ui)
  add_executable(paste_bench ${CMAKE_CURRENT_LIST_DIR}/paste_bench.cpp)
  target_include_directories(paste_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(paste_bench PRIVATE ${QN_WARNINGS})
  target_link_libraries(paste_bench PRIVATE qn_ui qn_app qn_store qn_core Qt6::Widgets QCoro6::Core)
endif()
