#!/bin/sh
# usage: no_build_path.sh <build folder> <object without it> <object with it>
# Fails when the first object names the build folder, in 8-bit or UTF-16 text (what
# QStringLiteral stores). The second object, the same source compiled the developer
# way, must name it: that shows the search would see the folder.
set -u
folder=$1 release=$2 developer=$3
command -v strings >/dev/null || { echo "no_build_path: strings (binutils) is missing" >&2; exit 2; }
names() { { strings -a "$1"; strings -a -el "$1"; } | grep -F -- "$folder"; }
if ! names "$developer" >/dev/null; then
  echo "no_build_path: $developer does not name $folder either: the check sees nothing" >&2
  exit 1
fi
if names "$release"; then
  echo "no_build_path: $release names the build folder $folder" >&2
  exit 1
fi
echo "no_build_path: $release names no build folder"
