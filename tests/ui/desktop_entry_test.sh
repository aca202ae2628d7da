#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the desktop entry and icon there.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/orvex-note.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/orvex-note.svg"
test -x "$prefix/bin/orvex-note"
# The private modules go under the prefix too, where the installed program looks.
for module in qn-pdf qn-sphinx qn-pulse; do
  compgen -G "$prefix/lib*/orvex-note/modules/lib$module.so" >/dev/null || { echo "lib$module.so not installed under $prefix"; exit 1; }
done
test -f "$icon"
out="$(desktop-file-validate "$entry" 2>&1)" || { echo "$out"; exit 1; }
if [[ -n "$out" ]]; then echo "$out"; exit 1; fi  # hints count as failures too
grep -qx 'Exec=orvex-note' "$entry"
grep -qx 'Icon=orvex-note' "$entry"
grep -q '<svg' "$icon"
