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
# With the printer application: before the install, a printer is added to
# the state an earlier installation kept (its service ran as root: the
# server run as root keeps it in /var/lib and /var/spool); after it, the
# service's user and folders must be there with their owners, the earlier
# printer in the moved state, served by the server run as the unit runs it
# and reached through the socket link; purge must remove the folders.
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

app=veldprint-printer-app
with_app=false
printf '%s\n' "${names[@]}" | grep -qx $app && with_app=true
state_dir=/var/lib/$app
work=$(mktemp -d /tmp/veldprint-install-XXXXXX)
chmod 755 "$work"
server_pid=""
earlier_made=false
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
# wait_socket PATH: true once the server answers there.
wait_socket() {
  for _ in $(seq 300); do
    [ -S "$1" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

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
  stop_server
  # What the earlier installation left, when the package never took it.
  ! $earlier_made || rm -rf /var/lib/$app.state /var/spool/$app
  rm -rf "$before" "$after" "$work"
  exit $s
}
trap on_exit EXIT

failed=0
fail() { echo "FAIL: $*"; failed=1; }

if $with_app; then
  echo "== an earlier installation's printer"
  for path in /var/lib/$app.state /var/spool/$app $state_dir /run/$app.sock; do
    [ ! -e $path ] && [ ! -L $path ] || skip "$path is on the system already"
  done
  earlier_made=true
  for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Package)" = $app ] && dpkg-deb -x "$deb" "$work/root"
  done
  # As root without a spool folder or TCP listeners: PAPPL's places for root.
  "$work/root/usr/sbin/$app" server -o private-server=true -o log-file="$work/earlier.log" </dev/null \
    >/dev/null 2>&1 &
  server_pid=$!
  if wait_socket /run/$app.sock; then
    "$work/root/usr/sbin/$app" add -d earlier -m oakt -v socket://127.0.0.1:9100 ||
      fail "adding a printer to the earlier installation"
  else
    fail "the server did not start as root: $(cat "$work/earlier.log")"
  fi
  for _ in $(seq 100); do grep -q '^<Printer .*name="earlier"' /var/lib/$app.state 2>/dev/null && break; sleep 0.1; done
  stop_server
  grep -q '^<Printer .*name="earlier"' /var/lib/$app.state || fail "no earlier printer in /var/lib/$app.state"
  [ -d /var/spool/$app ] || fail "no earlier spool folder /var/spool/$app"
fi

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
  # Before any sub-command: as root, PAPPL makes /var/spool/veldprint-printer-app.
  echo "== the service's user and folders"
  id -nG veldprint 2>/dev/null | tr ' ' '\n' | grep -qx lp || fail "no user veldprint in the group lp"
  getent group lpadmin >/dev/null || fail "no group lpadmin"
  for d in $state_dir $state_dir/spool; do
    [ "$(stat -c '%U:%G %a' $d 2>/dev/null)" = "veldprint:veldprint 750" ] ||
      fail "$d is $(stat -c '%U:%G %a' $d 2>&1), not veldprint:veldprint 750"
  done
  [ ! -e /var/lib/$app.state ] && [ ! -e /var/spool/$app ] || fail "the earlier state did not move"
  [ "$(stat -c %U $state_dir/$app.state 2>/dev/null)" = veldprint ] ||
    fail "$state_dir/$app.state is not veldprint's"
  if command -v systemd-tmpfiles >/dev/null; then
    [ "$(readlink /run/$app.sock)" = /run/$app/$app.sock ] || fail "no socket link /run/$app.sock"
  fi

  echo "== the installed printer application"
  drivers=$(veldprint-printer-app drivers 2>&1 || true)
  grep -q '^oakt_duplex "Veldran OAKT Duplex Printer"' <<<"$drivers" || fail "veldprint-printer-app drivers: $drivers"
  [ -L /etc/systemd/system/multi-user.target.wants/veldprint-printer-app.service ] ||
    fail "the service is not enabled"

  echo "== the earlier printer, served as the unit serves it"
  install -d -o veldprint -g veldprint -m 755 /run/$app
  port=$((20000 + RANDOM % 30000))
  setpriv --reuid=veldprint --regid=veldprint --init-groups \
    env -i PATH=/usr/bin:/bin HOME=$state_dir XDG_CONFIG_HOME=$state_dir RUNTIME_DIRECTORY=/run/$app \
    TMPDIR="$work" LC_ALL=C /usr/sbin/$app server -o log-file="$work/service.log" -o server-port=$port \
    -o spool-directory=$state_dir/spool -o listen-hostname= </dev/null >/dev/null 2>&1 &
  server_pid=$!
  # Without the link a root sub-command would start a private server of its own.
  if [ -L /run/$app.sock ] && wait_socket /run/$app.sock; then
    printers=$(/usr/sbin/$app printers 2>&1 || true)
    grep -qx earlier <<<"$printers" || fail "the earlier printer is gone: $printers"
    refused=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin TMPDIR="$work" \
      /usr/sbin/$app add -d other -m oakt -v socket://127.0.0.1:9100 2>&1 || true)
    grep -q "Forbidden" <<<"$refused" || fail "an ordinary user added a printer: $refused"
  else
    fail "the service's server did not start: $(cat "$work/service.log")"
  fi
  stop_server
  rm -rf /run/$app
fi

echo "== dpkg --purge ${names[*]}"
purge
for deb in "${debs[@]}"; do
  while read -r path; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after purge"
  done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
done
if $with_app; then
  for path in $state_dir /run/$app.sock; do
    [ ! -e $path ] && [ ! -L $path ] || fail "$path is still there after purge"
  done
fi
snapshot >"$after"
if ! diff -u "$before" "$after"; then
  fail "the machine is not as it was before the install"
fi

[ "$failed" -eq 0 ] || { echo "install test FAILED"; exit 1; }
echo "install and purge test passed: the machine is as it was"
