# Latency of the live capture path in a private PulseAudio server (the tests' sound
# server fixture, compiled in).
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia)
add_executable(capture_latency_bench ${CMAKE_CURRENT_LIST_DIR}/capture_latency_bench.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/SoundServer.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestEnv.cpp)
target_compile_options(capture_latency_bench PRIVATE ${QN_WARNINGS})
target_include_directories(capture_latency_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(capture_latency_bench PRIVATE qn_audio Qt6::Core Qt6::Multimedia QCoro6::Core)
# TestEnv points fontconfig at the tests' own file, as in the test binaries.
target_compile_definitions(capture_latency_bench PRIVATE QN_TEST_FONTS_CONF="${PROJECT_SOURCE_DIR}/tests/support/fonts.conf")
