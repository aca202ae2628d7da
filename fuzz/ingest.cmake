# HTML to Markdown, checked against the plain ICU reading of the same steps on small
# inputs. Built from the conversion's own source so it does not need the rest of qn_ingest.
pkg_check_modules(ICU_FUZZ REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
qn_fuzz(fuzz_html_to_markdown
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_html_to_markdown.cpp ${PROJECT_SOURCE_DIR}/src/ingest/HtmlToMarkdown.cpp
  DEPS Qt6::Core PkgConfig::ICU_FUZZ)
target_include_directories(fuzz_html_to_markdown PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(fuzz_html_to_markdown PRIVATE QT_NO_KEYWORDS)
