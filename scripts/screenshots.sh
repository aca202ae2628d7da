#!/usr/bin/env bash
# Pictures of the desktop application under Xvfb, written to build/screenshots/:
# every main view (banner, none, card, toast, a long toast, folder), the onboarding steps
# (also offline), the capture panel (also without a microphone), light and dark, from
# qn_screenshots (the same application object as orvex-note over a freshly seeded
# notebook), and orvex-note-root.png, the whole screen with orvex-note itself running.
# Fails when a picture is blank or the program does not paint its window.
#
#   scripts/screenshots.sh              build build-shots/ (a developer build: the
#                                       screenshot program sets the views' seams) and
#                                       take the pictures
#   scripts/screenshots.sh build-tests  use an existing build tree (CI)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ -z "${QN_SHOTS_INNER:-}" ]]; then
  if [[ $# -ge 1 ]]; then
    build="$(cd "$1" && pwd)"
  else
    "$root/scripts/install-deps.sh" >&2
    build="$root/build-shots"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF \
      -DQN_DEVELOPER_BUILD=ON >/dev/null
    cmake --build "$build" --target orvex-note qn_screenshots
  fi
  export QN_SHOTS_BUILD="$build" QN_SHOTS_INNER=1
  # A private Secret Service and D-Bus session, then a private X server that never
  # resets between two of its clients (-noreset; see tests/support/with-xvfb.sh).
  exec "$root/scripts/with-services.sh" xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$0"
fi

build="$QN_SHOTS_BUILD"
out="$root/build/screenshots"
rm -rf "$out"
mkdir -p "$out"
export QT_QPA_PLATFORM=xcb
# The tests' fonts, so the pictures look the same on every machine.
export FONTCONFIG_FILE="$root/tests/support/fonts.conf"
unset FONTCONFIG_PATH
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

"$build/tools/screenshots/qn_screenshots" --out "$out"

# orvex-note itself, on a notebook of its own, until it has painted its window: its main
# window ("Orvex Razi" in the title) is mapped (xwininfo), then qn_screenshots waits
# until that window holds a picture before it shoots the screen.
tmp="$(mktemp -d "${TMPDIR:-/tmp}/qn-shots-XXXXXX")"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_DATA_HOME="$tmp/.local/share" QN_DATA_DIR="$tmp/data" \
  "$build/orvex-note" </dev/null >"$tmp/stdout" 2>"$tmp/stderr" &
pid=$!
# The id of a mapped top-level window whose title holds "Orvex Razi", if one is up.
mapped_window() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) ".*Orvex Razi.*".*/\1/p'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; return 0; fi
  done
  return 1
}
window=""
for _ in $(seq 1 600); do  # 120 s at most
  if window="$(mapped_window)"; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.2
done
if [[ -z "$window" ]]; then
  echo "screenshots: orvex-note did not show its window" >&2
  cat "$tmp/stderr" >&2
  exit 1
fi
if ! "$build/tools/screenshots/qn_screenshots" --root-shot "$out/orvex-note-root.png" --after-window "$window"; then
  echo "screenshots: orvex-note did not paint its window" >&2
  cat "$tmp/stderr" >&2
  exit 1
fi
echo "screenshots in $out"
