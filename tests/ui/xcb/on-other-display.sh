#!/usr/bin/env bash
# Runs a test binary with its window on the X server DISPLAY names (Qt's -display
# argument) and DISPLAY naming a second private X server (tests/support/with-xvfb.sh):
# what reads X's clipboard must go to the window's display, not to the environment's.
# QN_APP_DISPLAY names the window's display.
#
#   tests/ui/xcb/on-other-display.sh BINARY [ARGS...]
set -euo pipefail
export QN_APP_DISPLAY="$DISPLAY"
binary="$1"
shift
exec bash "$(dirname "$0")/../../support/with-xvfb.sh" "$binary" -display "$QN_APP_DISPLAY" "$@"
