#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Extra arguments go to it
# (for example --mcp-serve). Install and build output goes to standard error, so that
# standard output belongs to the program alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" >&2
exec "$root/build/orvex-note" "$@"
