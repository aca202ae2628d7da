# A 64 MiB picture fetched and stored as the image tool does it, beside `curl -o FILE`,
# both from a node server in a process of its own (medians of alternating runs; goal:
# within 1.5 times curl's time; a picture not stored whole fails). Run by hand on a
# release build:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=ON
#   cmake --build build-bench --target http_client_bench && build-bench/bench/http_client_bench
add_executable(http_client_bench ${CMAKE_CURRENT_LIST_DIR}/http_client_bench.cpp)
target_compile_options(http_client_bench PRIVATE ${QN_WARNINGS})
target_compile_definitions(http_client_bench PRIVATE
  QN_BENCH_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/http_client_bench_server.cjs")
target_link_libraries(http_client_bench PRIVATE qn_ingest qn_store qn_net qn_core Qt6::Core Qt6::Network)
