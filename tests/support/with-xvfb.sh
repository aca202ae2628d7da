#!/usr/bin/env bash
# Runs a command on a private X server: an Xvfb that picks a free display number itself
# (-displayfd), so several of these can run side by side. Stops the server afterwards
# and ends with the command's status. The server never resets (-noreset): without it,
# Xvfb resets itself whenever its last client leaves, and a client that connects during
# the reset is refused (the program checks its display with a connection of its own
# before Qt makes one).
#
#   tests/support/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
dir="$(mktemp -d "${TMPDIR:-/tmp}/qn-xvfb-XXXXXX")"
xpid=""
cleanup() {
  if [[ -n "$xpid" ]]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
exec 4<>"$dir/display"  # held open both ways, so that neither side blocks on opening it
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
xpid=$!
# The server writes its display number once it accepts clients.
if ! read -r -t 60 -u 4 number || [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi
exec 4<&-
unset WAYLAND_DISPLAY XAUTHORITY
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
