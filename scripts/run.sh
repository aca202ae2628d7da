#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Extra arguments go to it
# (for example --mcp-serve). Install and build output goes to standard error, so that
# standard output belongs to the program alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The desktop application needs a display; the program checks the same rule itself.
# Said before the install and build, which take minutes, and they still run, so the
# headless modes are ready afterwards.
# Qt's -platform and -display arguments (one dash or two; the last of each) take over
# QT_QPA_PLATFORM and DISPLAY.
desktop=1
platform_arg=""
display_arg=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --mcp-serve|--run-prompt|--whisper-selftest) desktop=0 ;;
    -platform|--platform) (( i + 1 < ${#args[@]} )) && platform_arg="${args[++i]}" ;;
    -display|--display) (( i + 1 < ${#args[@]} )) && display_arg="${args[++i]}" ;;
  esac
done
x_display="${display_arg:-${DISPLAY:-}}"
has_display() {
  local platforms="${platform_arg:-${QT_QPA_PLATFORM:-}}" entry platform named=0
  IFS=';' read -r -a entries <<< "$platforms"
  for entry in "${entries[@]}"; do
    platform="${entry%%:*}"
    platform="${platform// /}"
    [ -n "$platform" ] || continue
    named=1
    case "$platform" in
      xcb) [ -n "$x_display" ] && return 0 ;;
      wayland*)
        [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
        [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -e "$XDG_RUNTIME_DIR/wayland-0" ] && return 0 ;;
      *) return 0 ;;
    esac
  done
  [ "$named" = 0 ] && { [ -n "$x_display" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
}
no_window=0
if [ "$desktop" = 1 ] && ! has_display; then
  no_window=1
  cat >&2 <<'TEXT'
run.sh: no display here, so the desktop window cannot open (set DISPLAY or WAYLAND_DISPLAY,
pass -display, or QT_QPA_PLATFORM=offscreen for a window drawn off screen). Without a display use the
headless modes:
  bash scripts/run.sh --mcp-serve      # the notebook's MCP server on standard input and output
  bash scripts/run.sh --run-prompt --text "Create a card titled Groceries"
Installing and building now, so they are ready.
TEXT
fi

"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" >&2
if [ "$no_window" = 1 ]; then
  echo "run.sh: built $root/build/orvex-note; the window was not started (no display)." >&2
  exit 1
fi
exec "$root/build/orvex-note" "$@"
