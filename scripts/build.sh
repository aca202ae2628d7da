#!/usr/bin/env bash
# Configures and builds the program into build/ (release with debug info).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" --target orvex-note
