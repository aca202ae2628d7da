# Shared build settings for every target of the project.

# Warnings for our own code (third-party code built from source gets none of these).
# QN_WERROR (on in the test build and CI) makes every warning an error.
option(QN_WERROR "Treat compiler warnings in our own code as errors" OFF)
set(QN_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(QN_WERROR)
  list(APPEND QN_WARNINGS -Werror)
endif()
if(QN_SANITIZE)
  set(QN_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${QN_SANITIZE_FLAGS})
  add_link_options(${QN_SANITIZE_FLAGS})
endif()
if(QN_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The linker: lld when installed (scripts/deps-apt.txt lists it): a test tree links some
# sixty programs and forty shared modules, and GNU ld takes about 2.5 times the CPU and
# four times the wall time of lld for each. QN_LINKER names another (bfd, gold, mold), or
# "auto".
set(QN_LINKER "auto" CACHE STRING "Linker passed as -fuse-ld (auto: lld when installed, else the compiler's default)")
if(QN_LINKER STREQUAL "auto")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QN_HAVE_LLD)
  if(QN_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
elseif(QN_LINKER)
  add_link_options(-fuse-ld=${QN_LINKER})
endif()

# Line tables only (-g1) in place of full debug information: stack traces (the
# sanitizers', valgrind's, a debugger's backtrace) keep their files and lines, but
# variables and types are not described: objects a fifth smaller, a few percent off each
# compile, less for the linker to read. CI turns it on (scripts/test.sh,
# scripts/valgrind-fetch.sh when CI is set), where nobody reads more.
option(QN_LINE_TABLES_ONLY "Debug information of line tables only (-g1), for CI" OFF)
if(QN_LINE_TABLES_ONLY)
  add_compile_options(-g1)
endif()

# Unity build (QN_UNITY, for CI's trees built from nothing): each target compiles its
# .cpp files in batches of QN_UNITY_BATCH_SIZE, one compiler run per batch, so the Qt,
# QCoro and standard headers are parsed and their templates instantiated once per batch,
# not once per file. The files of a batch share one translation unit: names at file scope
# (anonymous namespaces, static functions) must differ between the files of one target,
# and a file whose names cannot sensibly be told apart sets SKIP_UNITY_BUILD_INCLUSION.
# Off in a developer's tree, so that a file missing an include of its own still fails
# there.
option(QN_UNITY "Compile each target's sources in batches (CI's trees)" OFF)
set(QN_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per batch with QN_UNITY")
if(QN_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QN_UNITY_BATCH_SIZE})
  # GCC warns of a class holding a type of an anonymous namespace when the class is not
  # in the main file, guarding against one header's class differing between files; in a
  # batch every .cpp is an included file, so its own classes would be flagged. The normal
  # build keeps the warning.
  list(APPEND QN_WARNINGS -Wno-subobject-linkage)
endif()

# Precompiled headers (QN_PCH, for a tree built without ccache, as CI's): the Qt,
# QCoro, GoogleTest and standard headers nearly every file includes are parsed once per
# tree, not once per file, which takes about a quarter off the compile of a file of this
# code base under the sanitizers. Only with the shared modules (the test tree): the
# modules and the test programs reuse two headers compiled alike (-fPIC, the same
# definitions), and -Winvalid-pch with QN_WERROR stops a build whose files would not use
# them. Off elsewhere: ccache does not cache files built with one, and the builds without
# it (the release tree, scripts/valgrind-fetch.sh's tree, the fuzz tree) still fail on a
# file that lacks an include of its own.
option(QN_PCH "Precompile the common Qt, QCoro, GoogleTest and standard headers (a test tree without ccache)" OFF)
set(QN_PCH_HEADERS
  <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <string> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl>
  <QCoro/QCoroTask>)

# qn_reuse_pch(<target> MODULE|TEST): with QN_PCH, <target> reuses the precompiled header
# of the modules or of the test programs.
function(qn_reuse_pch target kind)
  if(NOT QN_PCH OR NOT QN_SHARED_MODULES)
    return()
  endif()
  if(kind STREQUAL "TEST")
    set(origin qn_pch_test)
    set(headers ${QN_PCH_HEADERS} <gtest/gtest.h>)
    set(libs Qt6::Core QCoro6::Core GTest::gtest GTest::gmock)
  else()
    set(origin qn_pch_module)
    set(headers ${QN_PCH_HEADERS})
    set(libs Qt6::Core QCoro6::Core)
  endif()
  if(NOT TARGET ${origin})
    set(stub "${PROJECT_BINARY_DIR}/${origin}.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// The file that compiles the precompiled header.\n")
    endif()
    add_library(${origin} OBJECT "${stub}")
    set_target_properties(${origin} PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
    target_compile_options(${origin} PRIVATE ${QN_WARNINGS})
    target_compile_definitions(${origin} PRIVATE QT_NO_KEYWORDS)
    target_link_libraries(${origin} PRIVATE ${libs})
    target_precompile_headers(${origin} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${origin})
endfunction()

# QN_NPM_DIR: where scripts/install-deps.sh installs the pinned npm packages (the MCP
# servers and SDK the tests and benchmarks start): $QN_NPM_DIR when set at configure
# time, else build/npm in the source tree.
if(DEFINED ENV{QN_NPM_DIR})
  set(QN_NPM_DIR "$ENV{QN_NPM_DIR}")
else()
  set(QN_NPM_DIR "${PROJECT_SOURCE_DIR}/build/npm")
endif()

# qn_add_subdirectories(<dir>): adds every direct child folder of <dir> that has a
# CMakeLists.txt, in name order. Targets may link to one another regardless of order.
function(qn_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child STREQUAL "support")
      continue()
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# qn_module(<name> [SOURCES ...] DEPS ...): the library qn_<name> (static, or shared with
# QN_SHARED_MODULES) of the module in the calling folder (src/core -> qn_core,
# src/app/store -> qn_app_store). Without SOURCES every .cpp below that folder is compiled. Headers are included by their path from the
# src/ root ("app/store/AppStore.h"). Every module also needs its row in the module table
# of docs/architecture.md, which the layering test reads.
function(qn_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  if(NOT ARG_SOURCES MATCHES "\\.cpp")
    return()  # a module folder that has no code yet
  endif()
  if(QN_SHARED_MODULES)
    add_library(qn_${name} SHARED ${ARG_SOURCES})
  else()
    add_library(qn_${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(qn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qn_${name} PRIVATE ${QN_WARNINGS})
  target_compile_definitions(qn_${name} PUBLIC QT_NO_KEYWORDS)
  target_link_libraries(qn_${name} PUBLIC ${ARG_DEPS})
  qn_reuse_pch(qn_${name} MODULE)
endfunction()

# qn_test(<name> [SOURCES ...] DEPS ... [GUI] [CASES_PER_ENTRY <suite> <n> ...]): a
# GoogleTest binary registered with ctest. Links the shared test main and fixtures.
# Without SOURCES every .cpp in the calling folder is compiled.
#
# Each test suite is one ctest entry (named after the suite) that runs all its cases in
# one process: starting a sanitized test process costs more than most cases. A suite named
# in CASES_PER_ENTRY is split into entries of at most <n> cases (Suite.part1, ...), for
# suites whose cases take long (they start programs, wait on timers), so that one entry
# does not hold up the end of a parallel run. The entries are written by the build after
# the program is linked (cmake/QnTestGroups.cmake), from the program's own listing of its
# cases, so ctest starts without running any test program.
function(qn_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS;CASES_PER_ENTRY" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()  # no tests here yet
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QN_WARNINGS})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE qn_testsupport_gui)
  else()
    target_link_libraries(${name} PRIVATE qn_testsupport_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qn_testsupport GTest::gtest GTest::gmock)
  qn_reuse_pch(${name} TEST)

  # What the entries get: the environment of every test, the folder they run in, and the
  # emulator a run may put before every test program (CMAKE_CROSSCOMPILING_EMULATOR).
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/${name}_entry_settings.cmake")
  set(entries "${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake")
  set(environment "QT_QPA_PLATFORM=offscreen;QN_SOURCE_DIR=${PROJECT_SOURCE_DIR};QN_BUILD_DIR=${PROJECT_BINARY_DIR}")
  get_property(emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  # Rewritten only when it changes, so a configure run does not list every program again.
  file(CONFIGURE OUTPUT "${settings}" @ONLY CONTENT [==[
set(QN_TEST_EMULATOR "@emulator@")
set(QN_TEST_WORKDIR "@CMAKE_CURRENT_BINARY_DIR@")
set(QN_TEST_ENVIRONMENT "@environment@")
set(QN_TEST_CASES_PER_ENTRY "@ARG_CASES_PER_ENTRY@")
]==])
  # The listing runs as the tests do (offscreen, no leak report at exit).
  add_custom_command(OUTPUT "${entries}"
    COMMAND ${CMAKE_COMMAND} -E env "ASAN_OPTIONS=detect_leaks=0" QT_QPA_PLATFORM=offscreen
            "QN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QN_BUILD_DIR=${PROJECT_BINARY_DIR}"
            ${CMAKE_COMMAND} -D "QN_TEST_EXECUTABLE=$<TARGET_FILE:${name}>" -D "QN_TEST_SETTINGS=${settings}"
            -D "QN_TEST_OUTPUT=${entries}" -P "${PROJECT_SOURCE_DIR}/cmake/QnTestGroups.cmake"
    DEPENDS ${name} "${settings}" "${PROJECT_SOURCE_DIR}/cmake/QnTestGroups.cmake"
    COMMENT "Listing the cases of ${name}"
    VERBATIM)
  add_custom_target(${name}_entries ALL DEPENDS "${entries}")
  # ctest reads the entries; before the program is built, one entry that fails says so.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(CONFIGURE OUTPUT "${include_file}" @ONLY CONTENT [==[
if(EXISTS "@entries@")
  include("@entries@")
else()
  add_test(@name@_NOT_BUILT @name@_NOT_BUILT)
endif()
]==])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# qn_test_with_fonts(<name> <test binary> <gtest filter> <fontconfig file>): a ctest entry
# that runs the filtered cases of a test binary on another configuration of the tests'
# fonts (tests/support/*.conf).
function(qn_test_with_fonts name binary filter fonts)
  if(NOT TARGET ${binary})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${binary} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QN_SOURCE_DIR=${PROJECT_SOURCE_DIR};QN_BUILD_DIR=${PROJECT_BINARY_DIR};QN_TEST_FONTS=${fonts}")
endfunction()

# Private loadable modules: shared objects that hold the code calling a large library only
# one feature needs, loaded with dlopen on that feature's first use (core/LoadableModule.h)
# so the program and the test binaries do not link that library. They land in
# <build>/modules, beside the program, and install to <prefix>/<libdir>/orvex-note/modules.
include(GNUInstallDirs)
set(QN_MODULE_OUTPUT_DIR "${CMAKE_BINARY_DIR}/modules")
set(QN_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/orvex-note/modules")
# The installed modules as seen from the installed program, so that an install under
# any prefix (cmake --install --prefix) finds its own.
file(RELATIVE_PATH QN_MODULE_INSTALL_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_LIBDIR}/orvex-note/modules")
# The definitions of core/LoadableModule.cpp: where the modules are looked for after
# "<executable dir>/modules". What users run looks only in installed folders; a developer
# or test build also looks in this build tree's modules folder (where test binaries find
# theirs). QN_MODULE_RELEASE_DEFINITIONS are those of a build without QN_DEVELOPER_BUILD.
set(QN_MODULE_RELEASE_DEFINITIONS "QN_MODULE_INSTALL_FROM_BINDIR=\"${QN_MODULE_INSTALL_FROM_BINDIR}\"")
set(QN_MODULE_DEFINITIONS ${QN_MODULE_RELEASE_DEFINITIONS})
if(QN_DEVELOPER_BUILD)
  list(APPEND QN_MODULE_DEFINITIONS "QN_MODULE_BUILD_DIR=\"${QN_MODULE_OUTPUT_DIR}\"")
endif()

# qn_loadable_module(<name> DEPS ...): the module lib<name>.so from every .cpp of the
# calling folder, built by the default target with our flags. Only the functions marked
# Q_DECL_EXPORT are visible. The static library that loads it lists it with
# add_dependencies, so every binary that may load it has it built.
function(qn_loadable_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} MODULE ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${QN_WARNINGS})
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${QN_MODULE_OUTPUT_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS ${name} LIBRARY DESTINATION "${QN_MODULE_INSTALL_DIR}")
endfunction()
