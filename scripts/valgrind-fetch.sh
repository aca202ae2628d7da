#!/usr/bin/env bash
# The fetch tests once more, built without sanitizers and run under valgrind's memcheck:
# the sanitizers do not see a bad read inside the libraries' own code (Qt's host lookup,
# libcurl and zlib under the HTTP client), valgrind does. Builds only the one test
# program (build-valgrind) and fails on any memory error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-valgrind"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=OFF -DQN_BUILD_TESTS=ON \
  -DQN_WERROR=ON >/dev/null
cmake --build "$build" --target test_ingest
# PCRE2's JIT code reads whole vectors past a string's end: harmless, but memcheck flags it.
export QT_QPA_PLATFORM=offscreen QN_SOURCE_DIR="$root" QN_BUILD_DIR="$build" QT_ENABLE_REGEXP_JIT=0
cmake --build "$build" --target test_net && valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --num-callers=30 --quiet --suppressions="$root/scripts/valgrind-qt.supp" "$build/tests/net/test_net" --gtest_filter='EngineLifetime.*:HttpEngine.*'
exec valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --num-callers=30 --quiet \
  --suppressions="$root/scripts/valgrind-qt.supp" \
  "$build/tests/ingest/test_ingest" \
  --gtest_filter='FetchTest.*:FetchSafetyTest.*:FetchGuardTest.*:YouTubeIngestorTest.LinksOutsideThePolicy*:FetchBoundsTest.*:ResponseMeterTest.*'
