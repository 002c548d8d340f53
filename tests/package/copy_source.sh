#!/usr/bin/env bash
# Copies the source tree as a clean checkout has it into DEST (made here):
# the files git knows (tracked, or new and not ignored) when the source is a
# git tree, so no build folder comes along; otherwise everything but build
# folders.  PAPPL's release tarball, which git ignores, goes where the build
# looks for it ($VELDPRINT_PAPPL_TARBALL, or the one scripts/fetch-pappl put
# in the source).  Fails when a CMake build folder came along all the same.
# usage: copy_source.sh SOURCE_DIR DEST
set -euo pipefail
src=$1 dest=$2
mkdir "$dest"
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -xf - -C "$dest"
else
  tar -C "$src" --exclude=./.git --exclude='./build' --exclude='./build-*' --exclude='./obj-*' \
      --exclude=./demo-output --exclude=./debian/.debhelper -cf - . | tar -xf - -C "$dest"
fi
if [ -n "$(find "$dest" -name CMakeCache.txt -print -quit)" ]; then
  echo "FAIL: the source copy holds a CMake build folder"
  exit 1
fi
pappl_tarball=${VELDPRINT_PAPPL_TARBALL:-$src/.cache/pappl/pappl_1.3.1.orig.tar.gz}
if [ ! -f "$pappl_tarball" ]; then
  echo "FAIL: PAPPL's release tarball $pappl_tarball is missing (scripts/fetch-pappl fetches it)"
  exit 1
fi
mkdir -p "$dest/.cache/pappl"
cp "$pappl_tarball" "$dest/.cache/pappl/pappl_1.3.1.orig.tar.gz"
