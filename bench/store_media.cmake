# The central state's block edits and audio import beside their baselines: a transcript
# inserted through AppStore against the same edit through AppDatabase::editCard alone,
# and a 30-minute stereo import against `sox in.wav -c 1 out.wav`.
add_executable(store_media_bench ${CMAKE_CURRENT_LIST_DIR}/store_media_bench.cpp)
target_compile_options(store_media_bench PRIVATE ${QN_WARNINGS})
# Sets up and checks what is stored as the tests do (tests/support/StoreDatabase.h).
target_include_directories(store_media_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(store_media_bench PRIVATE qn_app benchmark::benchmark)
