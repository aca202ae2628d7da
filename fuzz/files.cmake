# The checks that run on the user's files before any parser: a zip archive's directory,
# and the nesting of property lists and TOML documents (with libplist and toml++ behind
# them). Both make long inputs from short ones (FuzzLongInput.h). Built from their own
# sources so they need nothing else of their modules.
qn_fuzz(fuzz_zip_directory
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_zip_directory.cpp ${PROJECT_SOURCE_DIR}/src/core/ZipDirectory.cpp
  DEPS Qt6::Core)
pkg_check_modules(PLIST_FUZZ REQUIRED IMPORTED_TARGET libplist-2.0)
qn_fuzz(fuzz_nesting_depth
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_nesting_depth.cpp ${PROJECT_SOURCE_DIR}/src/core/PlistDepth.cpp
          ${PROJECT_SOURCE_DIR}/src/config/TomlTextRead.cpp ${PROJECT_SOURCE_DIR}/src/core/Files.cpp
          ${PROJECT_SOURCE_DIR}/src/core/Error.cpp
  DEPS Qt6::Core PkgConfig::TOMLPP PkgConfig::PLIST_FUZZ)
foreach(target fuzz_zip_directory fuzz_nesting_depth)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endforeach()
