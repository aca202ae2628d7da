#!/usr/bin/env bash
# Configures and builds the program into build/ (release with debug info): the program
# users run, one executable with the modules linked in, without the tests' seams and
# looking for its modules in installed folders only. Every option a developer tree may
# have cached in build/ (tests, benchmarks, sanitizers, shared modules) is set here, so
# what is built is always that one program, and `cmake --install build` installs one that
# starts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=OFF -DQN_BUILD_FUZZ=OFF -DQN_SANITIZE=OFF \
  -DQN_DEVELOPER_BUILD=OFF -DQN_SHARED_MODULES=OFF >/dev/null
cmake --build "$root/build" --target orvex-note
