# Peak memory of one fetch whose server never ends its head, its framing or its coded
# body, measured from outside (the child's peak resident size), beside a minimal Qt
# program fetching a two-byte answer. Run by hand on a release build:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=ON
#   cmake --build build-bench --target fetch_memory_bench && build-bench/bench/fetch_memory_bench
add_executable(fetch_memory_bench ${CMAKE_CURRENT_LIST_DIR}/fetch_memory_bench.cpp)
target_compile_options(fetch_memory_bench PRIVATE ${QN_WARNINGS})
target_include_directories(fetch_memory_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(OpenSSL REQUIRED)
target_link_libraries(fetch_memory_bench PRIVATE qn_agent_providers qn_maps qn_ingest qn_net qn_core Qt6::Core Qt6::Network OpenSSL::SSL)
