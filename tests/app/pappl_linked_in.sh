#!/usr/bin/env bash
# The application carries PAPPL, built here with our patches, inside it: it
# needs no libpappl shared library, exports no PAPPL function for another
# library to take, and holds the patched code.
# usage: pappl_linked_in.sh APP_BINARY
set -euo pipefail
app=$1
failed=0
needed=$(readelf -d "$app" | awk '/\(NEEDED\)/{print $NF}')
if grep -qi pappl <<<"$needed"; then
  echo "FAIL: $app needs a PAPPL shared library: $(grep -i pappl <<<"$needed")"
  failed=1
fi
exported=$(nm -D --defined-only "$app" | awk '{print $NF}' | grep -i pappl || true)
if [ -n "$exported" ]; then
  echo "FAIL: $app exports PAPPL functions: $exported"
  failed=1
fi
# A message of one of our patches (the canceled raster client's).
if ! grep -q "Canceled while its client sends nothing" "$app"; then
  echo "FAIL: $app does not hold the patched PAPPL"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "PAPPL is linked in, patched, and nothing of it is exported"
exit "$failed"
