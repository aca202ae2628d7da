# A large Markdown import: the longest main-thread stall and the peak memory of importing
# a 30 MB file into a card open in the card editor (under the text files' 32 MB bound),
# beside the same heartbeat while a plain thread reads and decodes the same file,
# and the refusal of a 200 MB one (medians of five runs). Goal: no stall over 100 ms.
#   import_stall_bench                 (QN_BENCH_IMPORT_MB changes the 30 MB)
add_executable(import_stall_bench ${CMAKE_CURRENT_LIST_DIR}/import_stall_bench.cpp)
target_include_directories(import_stall_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(import_stall_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(import_stall_bench PRIVATE qn_ui Qt6::Widgets)
