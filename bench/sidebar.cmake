# The sidebar's list model over 100,000 cards in 2,000 folders: a search keystroke, clearing
# the search and one card's change, each beside the bare SQL statement of what is shown.
#   sidebar_bench                     (QN_BENCH_CARDS to change the number of cards)
add_executable(sidebar_bench ${CMAKE_CURRENT_LIST_DIR}/sidebar_bench.cpp)
target_compile_options(sidebar_bench PRIVATE ${QN_WARNINGS})
# Sets up and checks what is stored as the tests do (tests/support/StoreDatabase.h).
target_include_directories(sidebar_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sidebar_bench PRIVATE qn_ui qn_app qn_store)
