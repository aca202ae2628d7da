#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quick when all is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(grep -hv '^\s*#' "$here"/deps-apt.txt | sed 's/\s//g' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node and npm may come from elsewhere than Debian's packages; accept them where present.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages the tests use and the speech engine's C sources, pinned, into a folder of
# the build tree. No package script runs: nothing is fetched or built behind our back.
if [[ -f "$here/npm/package.json" ]]; then
  dest="${QN_NPM_DIR:-$here/../build/npm}"
  mkdir -p "$dest"
  if ! cmp -s "$here/npm/package.json" "$dest/package.json" || [[ ! -d "$dest/node_modules" ]] ||
     { [[ -f "$here/npm/package-lock.json" ]] && ! cmp -s "$here/npm/package-lock.json" "$dest/package-lock.json"; }; then
    cp "$here/npm/package.json" "$dest/package.json"
    [[ -f "$here/npm/package-lock.json" ]] && cp "$here/npm/package-lock.json" "$dest/package-lock.json"
    (cd "$dest" && npm install --ignore-scripts --no-audit --no-fund --loglevel=error)
  fi
fi
