# Inline action tag parser, checked against the plain step-by-step reading on small
# inputs. Built from the parser's own source so it does not need the rest of qn_agent.
qn_fuzz(fuzz_dsl_parser
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_dsl_parser.cpp ${PROJECT_SOURCE_DIR}/src/agent/tags/InlineDSLParser.cpp
  DEPS Qt6::Core)
target_include_directories(fuzz_dsl_parser PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(fuzz_dsl_parser PRIVATE QT_NO_KEYWORDS)
