# The printer application's package, sourced by package_test.sh when the
# packages have one: what it holds, and app_test, which starts the packaged
# server from the unpacked root and prints one two-sided PDF job to it.
#
# The server runs as nobody, with its state, spool, socket and output in a
# private folder and on a free loopback port: as root, PAPPL would use
# /var/lib, /var/spool and /run, the places of an installed service.

app=veldprint-printer-app
has $app usr/sbin/$app -rwxr-xr-x
has $app lib/systemd/system/$app.service -rw-r--r--
has $app usr/share/man/man8/$app.8.gz -rw-r--r--
has $app usr/share/doc/$app/copyright -rw-r--r--
has $app usr/lib/tmpfiles.d/$app.conf -rw-r--r--
has $app etc/default/$app -rw-r--r--
has $app etc/pam.d/$app -rw-r--r--
for need in adduser ghostscript libcups2 libjbig0 libavahi-client3 libgnutls30; do depends $app "$need"; done
# PAPPL is built into the program: no libpappl package, no libpappl library.
dpkg-deb -f "$app_deb" Depends | grep -q libpappl && fail "$app depends on a libpappl package"
unit=$(dpkg-deb --fsys-tarfile "$app_deb" | tar -xOf - ./lib/systemd/system/$app.service)
grep -qx "ExecStart=/usr/sbin/$app server.*" <<<"$unit" || fail "the unit does not start /usr/sbin/$app server: $unit"
grep -qx "WantedBy=multi-user.target" <<<"$unit" || fail "the unit is not wanted by multi-user.target"
# Its own user, confined; the state and runtime folders from systemd.
for line in User=veldprint SupplementaryGroups=lp ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes \
            "StateDirectory=$app $app/spool" "RuntimeDirectory=$app" "LogsDirectory=$app" "CapabilityBoundingSet=" \
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK"; do
  grep -qxF "$line" <<<"$unit" || fail "the unit lacks $line"
done
grep -q "listen-hostname=\${LISTEN_HOSTNAME}" <<<"$unit" || fail "the unit does not take LISTEN_HOSTNAME"
dpkg-deb --fsys-tarfile "$app_deb" | tar -xOf - ./etc/default/$app | grep -qx "LISTEN_HOSTNAME=" ||
  fail "/etc/default/$app does not keep the server on loopback"
ctl=$tmp/app-control
dpkg-deb -e "$app_deb" "$ctl"
grep -q "deb-systemd-helper enable '$app.service'" "$ctl/postinst" || fail "postinst does not enable the service"
grep -q "rm -rf /var/lib/$app\$" "$ctl/postrm" || fail "postrm does not remove the service's folder on purge"
grep -q "rm -rf /var/log/$app\$" "$ctl/postrm" || fail "postrm does not remove the service's log on purge"
grep -q "adduser --quiet --system" "$ctl/postinst" || fail "postinst does not make the service's user"

# app_test ROOT: the packaged server prints pages.pdf two-sided to a
# socket:// printer (tcp-capture on the loopback address); the stream it
# sends is checked and rendered by the packaged oakt-inspect.
app_pid="" capture_pid=""
stop_app() {
  local p
  for p in $app_pid $capture_pid; do
    kill "$p" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  app_pid="" capture_pid=""
}
trap 'stop_app; cleanup' EXIT

app_test() {
  local root=$1 d=$tmp/app port attempt status job state out report
  mkdir -p "$d"/{home,tmp,spool}
  chown -R nobody:nogroup "$d"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$d/pages.pdf" "$here/../cups/pages.ps"
  chmod 644 "$d/pages.pdf"
  as_nobody() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
      env -i PATH=/usr/bin:/bin HOME="$d/home" XDG_CONFIG_HOME="$d/home" TMPDIR="$d/tmp" LC_ALL=C "$@"
  }
  client() { as_nobody "$root/usr/sbin/$app" "$@"; }
  local sock=$d/tmp/$app$(id -u nobody).sock

  # The printer: one connection, everything sent on it into printed.oakt.
  "$tcp_capture" "$d/printed.oakt" 300 </dev/null >"$d/printer-port" &
  capture_pid=$!
  for _ in $(seq 100); do [ -s "$d/printer-port" ] && break; sleep 0.1; done
  port=$(cat "$d/printer-port")
  [ -n "$port" ] || { echo "FAIL: tcp-capture did not start"; return 1; }

  # A port found free can be taken before the server binds it: try anew.
  for attempt in 1 2 3; do
    local server_port=$((20000 + RANDOM % 30000))
    ! ss -ltn 2>/dev/null | awk '{print $4}' | grep -q ":$server_port\$" || continue
    # Not through as_nobody: $! must be the server itself, to stop it.
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
      env -i PATH=/usr/bin:/bin HOME="$d/home" XDG_CONFIG_HOME="$d/home" TMPDIR="$d/tmp" LC_ALL=C \
      "$root/usr/sbin/$app" server -o log-file="$d/log" -o log-level=info \
      -o server-port="$server_port" -o listen-hostname=localhost -o spool-directory="$d/spool" \
      </dev/null >/dev/null 2>&1 &
    app_pid=$!
    # A sub-command that finds no server starts a private one of its own,
    # which would keep this script's output open: ask once the socket is there.
    for _ in $(seq 300); do
      kill -0 "$app_pid" 2>/dev/null || break
      [ -S "$sock" ] && client status >/dev/null 2>&1 && break
      sleep 0.1
    done
    [ -S "$sock" ] && client status >/dev/null 2>&1 && break
    kill -9 "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  done
  if [ -z "$app_pid" ]; then
    cat "$d/log" 2>/dev/null
    echo "FAIL: the packaged printer application did not start"
    return 1
  fi

  status=0
  client add -d oakt -v "socket://127.0.0.1:$port" -m oakt_duplex || status=$?
  [ "$status" -eq 0 ] || { grep -E '^[EW]' "$d/log"; echo "FAIL: add printer"; return 1; }
  job=$(client submit -d oakt -o sides=two-sided-long-edge "$d/pages.pdf") || status=$?
  [ "$status" -eq 0 ] || { grep -E '^[EW]' "$d/log"; echo "FAIL: submit: $job"; return 1; }
  echo "submitted $job"
  state=""
  for _ in $(seq 1200); do
    state=$(client jobs -d oakt | awk -v id="${job##*-}" '$1 == id {print $2}')
    case $state in completed | aborted | canceled) break ;; esac
    sleep 0.1
  done
  # The job is done once the printer saw the connection close.
  for _ in $(seq 300); do kill -0 "$capture_pid" 2>/dev/null || break; sleep 0.1; done
  stop_app
  if [ "$state" != completed ]; then
    grep -E '^[EW]|Job' "$d/log" | tail -n 20
    echo "FAIL: the job ended '$state', not completed"
    return 1
  fi

  # Three pages two-sided: pages 2, 1, a blank back page, 3, each page one
  # document asking for two-sided long-edge printing.
  out=$d/printed.oakt
  [ -s "$out" ] || { echo "FAIL: the printer application sent nothing"; return 1; }
  report=$("$root/usr/bin/oakt-inspect" check "$out" 2>&1) || true
  [ "$report" = "OK: 4 documents" ] || { echo "FAIL: oakt-inspect check: $report"; return 1; }
  local duplex
  duplex=$("$root/usr/bin/oakt-inspect" list "$out" | grep -c ' DUPLEX .* duplex=1 short_edge=0$' || true)
  [ "$duplex" -eq 4 ] || { echo "FAIL: $duplex of 4 documents ask for two-sided long-edge printing"; return 1; }
  "$root/usr/bin/oakt-inspect" render "$out" "$d/pages" || { echo "FAIL: oakt-inspect render"; return 1; }
  local n header ink pbm
  for n in 1 2 3 4; do
    pbm=$d/pages/page-00$n.pbm
    if [ "$n" -eq 3 ] && [ ! -e "$pbm" ]; then
      continue  # a blank page may be sent without an image
    fi
    [ -s "$pbm" ] || { echo "FAIL: no page $n rendered"; return 1; }
    # The black bytes after the PBM header (P4, width height).
    header=$(head -n 2 "$pbm" | wc -c)
    ink=$(tail -c +"$((header + 1))" "$pbm" | tr -d '\0' | wc -c)
    if [ "$n" -eq 3 ]; then
      [ "$ink" -eq 0 ] || { echo "FAIL: page 3 of the stream is not the blank back page"; return 1; }
    else
      [ "$ink" -gt 0 ] || { echo "FAIL: page $n of the stream is blank"; return 1; }
    fi
  done
  echo "the packaged printer application printed $job: $report"
}
