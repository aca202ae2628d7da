# The program's HTTP client beside the curl command on the same local server: a 64 MiB
# picture and a 100,000-event stream (goal: within 1.2 times curl's time).
find_package(OpenSSL REQUIRED)
add_executable(http_client_bench ${CMAKE_CURRENT_LIST_DIR}/http_client_bench.cpp)
target_compile_options(http_client_bench PRIVATE ${QN_WARNINGS})
target_include_directories(http_client_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(http_client_bench PRIVATE qn_net qn_core Qt6::Core Qt6::Network OpenSSL::SSL)
