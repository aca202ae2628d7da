#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret
# Service whose keyring lives in a throwaway directory. Used by the test command.
set -euo pipefail
if [[ "${QN_IN_SERVICES:-}" == 1 ]]; then exec "$@"; fi
keyhome="$(mktemp -d "${TMPDIR:-/tmp}/qn-keyring-XXXXXX")"
trap 'rm -rf "$keyhome"' EXIT
export QN_IN_SERVICES=1 QN_KEYRING_HOME="$keyhome"
dbus-run-session -- bash -c '
  set -euo pipefail
  # QtKeychain picks KWallet over the Secret Service when the desktop looks like KDE.
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION
  export HOME="$QN_KEYRING_HOME" XDG_DATA_HOME="$QN_KEYRING_HOME/.local/share" XDG_RUNTIME_DIR="$QN_KEYRING_HOME/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  printf "qn-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' bash "$@"
