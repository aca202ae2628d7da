#!/usr/bin/env bash
# Installs what is missing, builds the test tree (AddressSanitizer and UBSan) and runs
# every test, then the valgrind step (scripts/valgrind-fetch.sh). Extra
# arguments go to ctest (for example -R Store) and leave the valgrind step out.
# The test tree also builds the benchmarks (QN_BUILD_BENCH; built, not run), so that a
# change of an interface cannot leave one broken: they reuse the tree's libraries, where
# a release tree of their own would compile the whole program a second time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
phase() { echo "ci: $1 took $((SECONDS - ${2:-0})) s"; }
"$root/scripts/install-deps.sh"
phase "packages"
build="$root/build-tests"
# In CI (CI set, as CI runs .ci/run) the tree carries line tables only (-g1): the
# sanitizers' stack traces keep their files and lines, and nobody runs a debugger there.
# CI's machines start with nothing cached, so CI builds without ccache (which would only
# fill a cache nobody reads), precompiles the common headers (QN_PCH), which ccache
# would not cache, and compiles each target's files in batches (QN_UNITY). The valgrind
# step's tree stays a normal build, one file per compile and no precompiled headers, so
# a file that lacks an include of its own still fails CI. A developer's tree keeps full
# debug information, ccache and one compile per file.
lines=OFF pch=OFF unity=OFF
if [[ -n "${CI:-}" ]]; then
  lines=ON pch=ON unity=ON
  export CCACHE_DISABLE=1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_BUILD_TESTS=ON -DQN_BUILD_BENCH=ON -DQN_WERROR=ON \
  -DQN_LINE_TABLES_ONLY="$lines" -DQN_PCH="$pch" -DQN_UNITY="$unity" >/dev/null
t=$SECONDS
cmake --build "$build"
phase "the test tree's build" "$t"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
# Two more tests run at once than there are cores (four on 2 cores): many tests spend
# much of their time waiting (on their own timers, on an X server, on the programs they
# start, on another program's lock), and a core one test leaves idle goes to another. Not
# twice as many on a larger machine: there the longest entries, which start first, would
# all run together, and 16 of them on 8 cores stretched a quit's bounded wait past its
# bound. A test process takes at most about 750 MB, so four at once fit a small machine. A tree without costs of its
# own starts from those of a whole run (tests/ctest-costs.txt), so the longest tests
# start first instead of one of them starting last.
jobs=$(($(nproc) + 2))
costs="$build/Testing/Temporary/CTestCostData.txt"
if [[ ! -s "$costs" ]]; then
  mkdir -p "$(dirname "$costs")"
  cp "$root/tests/ctest-costs.txt" "$costs"
fi
# A whole run also checks the fetch paths and an external tool call under valgrind (Qt's
# code is not instrumented), from a tree of its own (scripts/valgrind-fetch.sh). That tree
# is built while ctest runs, on the CPU the waiting tests leave idle: at the lowest CPU
# and disk priority, so the tests keep the cores whenever they want them, and with few
# jobs (QN_VALGRIND_BUILD_JOBS, 2 by default), so that its compilers and ctest's four
# test processes fit a small machine's memory together. Its output goes to a log, shown
# when it fails. In its own session, so that a failed run stops it with its compilers;
# a kernel that groups the tasks of each session (autogroup) weighs that session against
# ctest's whatever its tasks' nice value, so the session's own weight is lowered too.
whole=0
if [ "$#" -eq 0 ]; then whole=1; fi
vg_pid= vg_log="$build/valgrind-build.log"
stop_valgrind_build() {
  if [[ -n "$vg_pid" ]]; then
    kill -- "-$vg_pid" 2>/dev/null || true
    wait "$vg_pid" 2>/dev/null || true
  fi
}
trap stop_valgrind_build EXIT
if ((whole)); then
  QN_VALGRIND_BUILD_JOBS="${QN_VALGRIND_BUILD_JOBS:-2}" \
    setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true; exec nice -n 19 ionice -c 3 "$@"' \
    bash "$root/scripts/valgrind-fetch.sh" build >"$vg_log" 2>&1 &
  vg_pid=$!
fi
t=$SECONDS rc=0
"$root/scripts/with-services.sh" ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs" "$@" || rc=$?
phase "ctest" "$t"
if ((rc)); then exit "$rc"; fi
if ((whole)); then
  t=$SECONDS vg=0
  wait "$vg_pid" || vg=$?
  vg_pid=
  phase "waiting after ctest for the valgrind step's build" "$t"
  if ((vg)); then
    cat "$vg_log"
    echo "ci: the valgrind step's build FAILED (exit $vg)"
    exit "$vg"
  fi
  grep '^ci: ' "$vg_log" | sed 's/$/, beside ctest/'
  exec "$root/scripts/valgrind-fetch.sh" run
fi
