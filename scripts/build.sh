#!/usr/bin/env bash
# Configures and builds the program into build/ (release with debug info): the program
# users run, without the tests' seams and looking for its modules in installed folders only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF -DQN_DEVELOPER_BUILD=OFF >/dev/null
cmake --build "$root/build" --target orvex-note
