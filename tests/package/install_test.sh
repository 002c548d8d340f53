#!/usr/bin/env bash
# Installs the Debian packages that package_test.sh built (left in PKG_DIR)
# into the live system with dpkg, tests the installed driver with the
# private-cupsd scheduler tests (VELDPRINT_INSTALL_ROOT=/), purges the
# packages again and checks that the machine is as it was.
#
# It only does so when that is safe, and skips (status 77) otherwise:
#   - it runs as root;
#   - no package of ours is known to dpkg (installed or left configured);
#   - no file the packages hold is on the system already (a `cmake --install`
#     of the project, say): dpkg would take it over and remove it on purge;
#   - apt's simulation installs nothing but our packages (every dependency is
#     there already: nothing else gets installed that purge would leave);
#   - no systemd runs the machine, when there is a printer application
#     package: its postinst would enable and start the service for real. With
#     systemd, the printer application package is left out.
# The package files of dpkg, the folders the packages write to and
# /etc/systemd are compared before and after; on any exit the packages are
# purged. CTest runs it with RUN_SERIAL: no other test runs meanwhile.
# usage: install_test.sh PKG_DIR CUPS_TESTS
set -euo pipefail
pkgs=$1 cups_tests=$2

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
command -v dpkg >/dev/null || skip "no dpkg"

debs=()
names=()
for deb in "$pkgs"/*.deb; do
  case $deb in *-dbgsym_*) continue ;; esac
  name=$(dpkg-deb -f "$deb" Package)
  if [ "$name" = veldprint-printer-app ] && [ -d /run/systemd/system ]; then
    echo "NOTE: systemd runs this machine: the printer application package is left out"
    continue
  fi
  debs+=("$deb")
  names+=("$name")
done
[ ${#debs[@]} -gt 0 ] || { echo "FAIL: no packages in $pkgs"; exit 1; }

for name in "${names[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || skip "$name is known to dpkg already ($status)"
done
for deb in "${debs[@]}"; do
  while read -r path; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || skip "$path is on the system already ($(dpkg -S "$path" 2>/dev/null || echo 'no package'))"
  done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
done
if command -v apt-get >/dev/null; then
  extra=$(apt-get install -s --no-install-recommends "${debs[@]}" 2>/dev/null | awk '/^Inst /{print $2}' |
          grep -vxF -f <(printf '%s\n' "${names[@]}") || true)
  [ -z "$extra" ] || skip "installing would also bring in: $(echo $extra) (scripts/deps installs them)"
fi

# What must be the same afterwards.
snapshot() {
  dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort
  find /etc/systemd /usr/lib/cups /usr/share/cups/model /usr/share/doc /usr/bin /usr/share/man/man1 \
       /lib/systemd/system /usr/lib/systemd/system /var/lib/dpkg/info 2>/dev/null | sort
}
before=$(mktemp /tmp/veldprint-install-before-XXXXXX)
after=$(mktemp /tmp/veldprint-install-after-XXXXXX)
snapshot >"$before"

purge() {
  DEBIAN_FRONTEND=noninteractive dpkg --purge "${names[@]}" >/dev/null
}
on_exit() {
  local s=$?
  for name in "${names[@]}"; do
    if [ -n "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null | grep -v not-installed)" ]; then
      echo "purging $name"
      DEBIAN_FRONTEND=noninteractive dpkg --purge "$name" >/dev/null || s=1
    fi
  done
  rm -f "$before" "$after"
  exit $s
}
trap on_exit EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

echo "== dpkg -i ${names[*]}"
DEBIAN_FRONTEND=noninteractive dpkg -i "${debs[@]}"
for name in "${names[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$name")" = installed ] || fail "$name is not installed"
done

echo "== the installed driver"
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
for f in "$serverbin/filter/veldprint" "$serverbin/filter/veldprintd"; do
  [ "$(stat -c '%U %a' "$f")" = "root 755" ] || fail "$f is not root's with mode 755"
done
for f in veldsimp.ppd velddupl.ppd; do
  [ -f "$datadir/model/veldprint/$f" ] || fail "$datadir/model/veldprint/$f is missing"
done
usage=$(oakt-inspect 2>&1 || true)
grep -q "usage: oakt-inspect list FILE" <<<"$usage" || fail "oakt-inspect is not on PATH: $usage"
tests=Scheduler.ListsBothInstalledModels:Scheduler.DuplexJobComesOutInPairsEvenPageFirst
# CUPS' driverless queue on the installed printer application, when it is.
! printf '%s\n' "${names[@]}" | grep -qx veldprint-printer-app ||
  tests+=:Scheduler.EverywhereQueueOnThePrinterApplication
VELDPRINT_INSTALL_ROOT=/ "$cups_tests" --gtest_filter="$tests" --gtest_brief=1 ||
  fail "the scheduler tests against the installed packages"

if printf '%s\n' "${names[@]}" | grep -qx veldprint-printer-app; then
  echo "== the installed printer application"
  drivers=$(veldprint-printer-app drivers 2>&1 || true)
  grep -q '^oakt_duplex "Veldran OAKT Duplex Printer"' <<<"$drivers" || fail "veldprint-printer-app drivers: $drivers"
  [ -L /etc/systemd/system/multi-user.target.wants/veldprint-printer-app.service ] ||
    fail "the service is not enabled"
fi

echo "== dpkg --purge ${names[*]}"
purge
for deb in "${debs[@]}"; do
  while read -r path; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after purge"
  done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
done
snapshot >"$after"
if ! diff -u "$before" "$after"; then
  fail "the machine is not as it was before the install"
fi

[ "$failed" -eq 0 ] || { echo "install test FAILED"; exit 1; }
echo "install and purge test passed: the machine is as it was"
