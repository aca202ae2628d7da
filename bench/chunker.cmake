# The speech chunker's rules over ten minutes of speech-like audio beside memcpy.
add_executable(chunker_bench ${CMAKE_CURRENT_LIST_DIR}/chunker_bench.cpp)
target_compile_options(chunker_bench PRIVATE ${QN_WARNINGS})
target_link_libraries(chunker_bench PRIVATE qn_audio Qt6::Core benchmark::benchmark)
