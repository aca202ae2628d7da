# The S3 backup run beside curl uploads of the same files to the verifying S3 server.
add_executable(backup_bench ${CMAKE_CURRENT_LIST_DIR}/backup_bench.cpp)
target_compile_options(backup_bench PRIVATE ${QN_WARNINGS})
target_compile_definitions(backup_bench PRIVATE QN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(backup_bench PRIVATE qn_backup)
