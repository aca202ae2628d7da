# Streamed reply reading: the SSE line reader fed in arbitrary chunks (checked against
# the same bytes fed whole) and every payload through the Anthropic event reader.
qn_fuzz(fuzz_sse_stream
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sse_stream.cpp
          ${PROJECT_SOURCE_DIR}/src/agent/turns/SseLineReader.cpp
          ${PROJECT_SOURCE_DIR}/src/agent/turns/AgentError.cpp
          ${PROJECT_SOURCE_DIR}/src/agent/turns/ServiceText.cpp
          ${PROJECT_SOURCE_DIR}/src/core/Secrets.cpp
          ${PROJECT_SOURCE_DIR}/src/agent/turns/JsonFields.cpp
          ${PROJECT_SOURCE_DIR}/src/agent/turns/ToolNames.cpp
          ${PROJECT_SOURCE_DIR}/src/agent/providers/AnthropicStreamReader.cpp
  DEPS Qt6::Core)
target_include_directories(fuzz_sse_stream PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(fuzz_sse_stream PRIVATE QT_NO_KEYWORDS)
