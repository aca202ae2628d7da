#!/usr/bin/env bash
# Test programs built without sanitizers and run under valgrind's memcheck: the sanitizers
# do not see a bad read inside the libraries' own code (Qt's host lookup, libcurl and zlib
# under the HTTP client, Qt's JSON under the MCP client), nor code GCC compiled wrongly
# only when it optimises; valgrind does. Builds only these programs (build-valgrind,
# optimised as a release is) and fails on any memory error:
# - the fetch tests;
# - the HTTP engine's transfers freed, started or cancelled from its own callbacks, and
#   its gzip and framing cases;
# - a desktop turn calling tools of the user's npm MCP servers ($QN_NPM_DIR, else
#   build/npm), which needs node.
# The optimised tree also runs the quit-signal test on its own X server, not under
# valgrind: keys typed into a 2 MB card under busy loops, then a signal, at the speed a
# user's build has (under the sanitizers such a card is too slow for any honest bound).
# "build" only configures and builds the tree, "run" only runs the programs of a tree
# already built (scripts/test.sh builds it while its ctest runs); no argument does both.
set -euo pipefail
what="${1:-all}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-valgrind"
# Line tables only and no ccache in CI (see scripts/test.sh): memcheck's stack traces keep
# their lines. This tree is also CI's normal build: one compile per file and no
# precompiled headers (the test tree has both), so a file of these programs and of the
# modules they link that lacks an include of its own fails here.
if [[ -n "${CI:-}" ]]; then lines=ON; export CCACHE_DISABLE=1; else lines=OFF; fi
if [[ "$what" != run ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=OFF -DQN_BUILD_TESTS=ON \
    -DQN_WERROR=ON -DQN_LINE_TABLES_ONLY="$lines" -DQN_UNITY=OFF -DQN_PCH=OFF >/dev/null
  t=$SECONDS
  cmake --build "$build" --target test_ingest test_net test_app_mcp_turn test_ui_xcb ${QN_VALGRIND_BUILD_JOBS:+-j "$QN_VALGRIND_BUILD_JOBS"}
  echo "ci: the valgrind step's build took $((SECONDS - t)) s"
fi
if [[ "$what" == build ]]; then exit 0; fi
t=$SECONDS
# PCRE2's JIT code reads whole vectors past a string's end: harmless, but memcheck flags it.
export QT_QPA_PLATFORM=offscreen QN_SOURCE_DIR="$root" QN_BUILD_DIR="$build" QT_ENABLE_REGEXP_JIT=0
memcheck() {
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --num-callers=30 --quiet \
    --suppressions="$root/scripts/valgrind-qt.supp" "$@"
}
memcheck "$build/tests/ingest/test_ingest" \
  --gtest_filter='FetchTest.*:FetchSafetyTest.*:FetchGuardTest.*:YouTubeIngestorTest.LinksOutsideThePolicy*:FetchBoundsTest.*:ResponseMeterTest.*'
memcheck "$build/tests/net/test_net" --gtest_filter='EngineLifetime.*:HttpEngine.*:ConnectionBytes.*'
memcheck "$build/tests/app/mcpturn/test_app_mcp_turn"
QT_QPA_PLATFORM=xcb QN_X_CLIENT="$build/tests/support/qn-x-client" \
  bash "$root/tests/support/with-xvfb.sh" "$build/tests/ui/xcb/test_ui_xcb" --gtest_filter='QuitSignalTest.*'
echo "ci: the valgrind step's runs took $((SECONDS - t)) s"
