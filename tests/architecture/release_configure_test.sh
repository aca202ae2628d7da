#!/bin/sh
# usage: release_configure_test.sh <source folder> <npm folder>
# Configures the tree the way a packager does (a release build type and every option at
# its default) into a scratch folder and fails when that build would carry the tests'
# seams, build the tests or look for its modules in the build tree.
set -u
source=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-release-configure-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
if ! QN_NPM_DIR=$2 cmake -S "$source" -B "$scratch" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$scratch.log" 2>&1; then
  cat "$scratch.log" >&2; rm -f "$scratch.log"
  echo "release_configure: the default release configure failed" >&2
  exit 1
fi
rm -f "$scratch.log"
status=0
for option in QN_DEVELOPER_BUILD QN_BUILD_TESTS QN_BUILD_BENCH; do
  if ! grep -qx "$option:BOOL=OFF" "$scratch/CMakeCache.txt"; then
    echo "release_configure: $option is not OFF by default: $(grep "^$option:" "$scratch/CMakeCache.txt")" >&2
    status=1
  fi
done
seams="$scratch/generated/core/TestSeams.h"
if [ ! -f "$seams" ]; then
  echo "release_configure: $seams was not generated" >&2
  status=1
elif grep -q '^#define QN_TEST_SEAMS' "$seams"; then
  echo "release_configure: the release configure defines QN_TEST_SEAMS" >&2
  status=1
fi
if grep -q 'QN_MODULE_BUILD_DIR' "$scratch/build.ninja"; then
  echo "release_configure: the release build looks for its modules in the build tree" >&2
  status=1
fi
[ "$status" = 0 ] && echo "release_configure: a default release configure has no test seams"
exit "$status"
