# Sourced by the package tests: scratch_folder PREFIX MODE makes $tmp, a new
# folder below /tmp with that mode, and cleanup, which removes it at the
# exit (kept, and named, with VELDPRINT_KEEP=1).
scratch_folder() {
  tmp=$(mktemp -d "/tmp/$1-XXXXXX")
  chmod "$2" "$tmp"
  trap cleanup EXIT
}
cleanup() {
  if [ "${VELDPRINT_KEEP:-}" = 1 ]; then
    echo "kept: $tmp"
  else
    rm -rf "$tmp"
  fi
}
