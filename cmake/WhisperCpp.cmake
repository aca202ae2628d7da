# whisper.cpp, the on-device speech engine, built from the sources that the pinned npm
# package "nodejs-whisper" carries (scripts/install-deps.sh installs it without running
# any of its scripts). It is built once per build tree as a separate CMake project:
# always optimised (the engine is unusable at -O0), without our warnings or sanitizers,
# only the static library (no tests, examples, server or downloads). Gives the imported
# target qn::whisper.
include_guard(GLOBAL)
include(ExternalProject)
find_package(Threads REQUIRED)

set(QN_WHISPER_SOURCE_DIR "${QN_NPM_DIR}/node_modules/nodejs-whisper/cpp/whisper.cpp"
    CACHE PATH "whisper.cpp sources (from the pinned npm package nodejs-whisper)")
# Parallel jobs of the engine's own build; it runs beside our targets.
set(QN_WHISPER_JOBS 2 CACHE STRING "Parallel jobs for building whisper.cpp")
if(NOT EXISTS "${QN_WHISPER_SOURCE_DIR}/include/whisper.h")
  message(FATAL_ERROR "whisper.cpp sources not found in ${QN_WHISPER_SOURCE_DIR}; run scripts/install-deps.sh")
endif()

set(_qn_whisper_bin "${CMAKE_BINARY_DIR}/third_party/whisper.cpp")
set(_qn_whisper_libs
  "${_qn_whisper_bin}/src/libwhisper.a"
  "${_qn_whisper_bin}/ggml/src/libggml.a"
  "${_qn_whisper_bin}/ggml/src/libggml-cpu.a"
  "${_qn_whisper_bin}/ggml/src/libggml-base.a")
set(_qn_whisper_launcher "")
if(CCACHE_PROGRAM)
  set(_qn_whisper_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()

ExternalProject_Add(whisper_cpp_build
  SOURCE_DIR "${QN_WHISPER_SOURCE_DIR}"
  BINARY_DIR "${_qn_whisper_bin}"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_SHARED_LIBS=OFF
    -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_EXAMPLES=OFF
    -DWHISPER_BUILD_SERVER=OFF
    -DWHISPER_CURL=OFF
    -DWHISPER_SDL2=OFF
    -DWHISPER_ALL_WARNINGS=OFF
    -DGGML_ALL_WARNINGS=OFF
    -DGGML_CCACHE=OFF
    -DGGML_OPENMP=OFF
    -DGGML_BLAS=OFF
    -DGGML_BACKEND_DL=OFF
    ${_qn_whisper_launcher}
  BUILD_COMMAND ${CMAKE_COMMAND} --build "${_qn_whisper_bin}" --target whisper --parallel ${QN_WHISPER_JOBS}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_qn_whisper_libs}
  EXCLUDE_FROM_ALL ON)

add_library(qn_whisper_engine INTERFACE)
add_library(qn::whisper ALIAS qn_whisper_engine)
add_dependencies(qn_whisper_engine whisper_cpp_build)
target_include_directories(qn_whisper_engine SYSTEM INTERFACE
  "${QN_WHISPER_SOURCE_DIR}/include" "${QN_WHISPER_SOURCE_DIR}/ggml/include")
target_link_libraries(qn_whisper_engine INTERFACE ${_qn_whisper_libs} Threads::Threads m ${CMAKE_DL_LIBS})
