#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs one of them:
#   scripts/fuzz.sh <target> [libFuzzer options...]
# Without a target it lists the targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
if ! command -v clang++ >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
  apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQN_BUILD_FUZZ=ON -DQN_BUILD_TESTS=OFF >/dev/null
if [[ $# -eq 0 ]]; then
  cat "$build/fuzz-targets.txt"
  exit 0
fi
target="$1"; shift
cmake --build "$build" --target "$target"
mkdir -p "$build/corpus/$target"
# Seed inputs in fuzz/seeds/<target>/ and a token dictionary fuzz/<target>.dict are used
# when present; new inputs are kept in build-fuzz/corpus/<target>.
args=("$build/corpus/$target")
if [[ -d "$root/fuzz/seeds/$target" ]]; then args+=("$root/fuzz/seeds/$target"); fi
if [[ -f "$root/fuzz/$target.dict" ]]; then args+=("-dict=$root/fuzz/$target.dict"); fi
exec "$build/$target" "${args[@]}" "$@"
